# The application pictures, drawn at build time by a small generator
# (pictures/) and compiled in under ":/<name>" and ":/dlAnimation/<name>".
# Included from resources/CMakeLists.txt; gives the target brivantel_pictures.

add_executable(brivantel_picture_generator
  "${CMAKE_CURRENT_SOURCE_DIR}/pictures/PictureGenerator.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/pictures/Drawing.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/pictures/Drawing.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/pictures/IcoWriter.cpp"
  "${CMAKE_CURRENT_SOURCE_DIR}/pictures/IcoWriter.h")
target_link_libraries(brivantel_picture_generator PRIVATE Qt6::Gui)

# Every picture the program names, as file names below the output folder.
set(brivantel_picture_files
  brivantelIcon.ico brivantelLogo.png quitTray.png download.png downloadTabHighlight.png
  transferCreating.png transferRunning.png transferStopped.png transferFinished.png transferError.png pause_16.png
  systemShutdownActive.png systemShutdownInactive.png systemSleepActive.png systemSleepInactive.png
  systemHibernateActive.png systemHibernateInactive.png
  unknown.png wait.png chooseForUpload.png
  login.png paste.png quit.png settings.png helpIcon.png priceList.png
  start.png stop.png pause_20.png delete.png moveUp.png moveDown.png list.png thumbnails.png previous.png next.png
  choose.png upload.png search_16.png search_22.png searchActive_22.png
  dlAnimation/download_1.png dlAnimation/download_2.png dlAnimation/download_3.png dlAnimation/download_4.png
  dlAnimation/download_5.png dlAnimation/download_6.png dlAnimation/download_7.png)

set(picture_dir "${CMAKE_CURRENT_BINARY_DIR}/pictures")
set(picture_outputs)
foreach(f IN LISTS brivantel_picture_files)
  list(APPEND picture_outputs "${picture_dir}/${f}")
endforeach()

add_custom_command(
  OUTPUT ${picture_outputs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:brivantel_picture_generator> "${picture_dir}" ${brivantel_picture_files}
  DEPENDS brivantel_picture_generator
  COMMENT "Drawing the application pictures"
  VERBATIM)

# The resource names carry no file extension (":/download").
foreach(f IN LISTS brivantel_picture_files)
  get_filename_component(sub "${f}" DIRECTORY)
  get_filename_component(stem "${f}" NAME_WE)
  if(sub)
    set(alias "${sub}/${stem}")
  else()
    set(alias "${stem}")
  endif()
  set_source_files_properties("${picture_dir}/${f}" PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS "${alias}")
endforeach()

add_library(brivantel_pictures STATIC "${CMAKE_CURRENT_SOURCE_DIR}/pictures/PicturesAnchor.cpp")
target_link_libraries(brivantel_pictures PUBLIC Qt6::Core)
qt_add_resources(brivantel_pictures "pictures" PREFIX "/" FILES ${picture_outputs})
