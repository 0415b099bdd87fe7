<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>Autostart</name>
    <message>
        <source>The program&apos;s path or its working folder holds a control character that an autostart entry cannot hold.</source>
        <translation>Ścieżka programu lub jego folder roboczy zawiera znak sterujący, którego wpis autostartu nie może zawierać.</translation>
    </message>
    <message>
        <source>The folder %1 cannot be made.</source>
        <translation>Nie można utworzyć folderu %1.</translation>
    </message>
    <message>
        <source>%1 cannot be written: %2</source>
        <translation>Nie można zapisać %1: %2</translation>
    </message>
    <message>
        <source>%1 cannot be removed: %2</source>
        <translation>Nie można usunąć %1: %2</translation>
    </message>
</context>
<context>
    <name>FileDownloader</name>
    <message>
        <source>Unable to load information about the file. Please try again.</source>
        <translation>Nie udało się wczytać informacji o pliku. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), server communication error.
Please try again.</source>
        <translation>Nie udało się wczytać informacji o pliku
(URL %1), błąd komunikacji z serwerem.
Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>Unable to load information about the file. Unknown url.</source>
        <translation>Nie udało się wczytać informacji o pliku. Nieznany adres URL.</translation>
    </message>
    <message>
        <source>Unknown url</source>
        <translation>Nieznany adres URL</translation>
    </message>
    <message>
        <source>Unable to load information about the file
(url %1), please check the url.</source>
        <translation>Nie udało się wczytać informacji o pliku
(URL %1), sprawdź adres URL.</translation>
    </message>
    <message>
        <source>You already are downloading a file with the same name.</source>
        <translation>Plik o tej samej nazwie jest już pobierany.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Ostrzeżenie</translation>
    </message>
    <message>
        <source>You already are downloading file
(%1) with the same name and path, do you wish to rename it?</source>
        <translation>Plik
(%1) o tej samej nazwie i ścieżce jest już pobierany, czy chcesz zmienić jego nazwę?</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Zmień nazwę</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>File size does not match downloaded content.</source>
        <translation>Rozmiar pliku nie zgadza się z pobraną zawartością.</translation>
    </message>
    <message>
        <source>Size of file %1 does not match downloaded content.
Download from the beginning?</source>
        <translation>Rozmiar pliku %1 nie zgadza się z pobraną zawartością.
Pobrać go od początku?</translation>
    </message>
    <message>
        <source>Unable to remove file.</source>
        <translation>Nie udało się usunąć pliku.</translation>
    </message>
    <message>
        <source>Unable to remove file. The file may be in use.</source>
        <translation>Nie udało się usunąć pliku. Plik może być w użyciu.</translation>
    </message>
    <message>
        <source>A file with the same name already exists on the disc.</source>
        <translation>Plik o tej samej nazwie już istnieje na dysku.</translation>
    </message>
    <message>
        <source>A file named %1 already exists in the same location on your disc.</source>
        <translation>Plik %1 już istnieje w tym samym miejscu na dysku.</translation>
    </message>
    <message>
        <source>Rewrite</source>
        <translation>Zastąp</translation>
    </message>
    <message>
        <source>Unable to create folder to save the file.</source>
        <translation>Nie udało się utworzyć folderu do zapisania pliku.</translation>
    </message>
    <message>
        <source>Folder path (%1) does not exist and cannot be created.</source>
        <translation>Ścieżka folderu (%1) nie istnieje i nie można jej utworzyć.</translation>
    </message>
    <message>
        <source>Unable to save file %1.
%2</source>
        <translation>Nie udało się zapisać pliku %1.
%2</translation>
    </message>
    <message>
        <source>Insufficient credit to download file.</source>
        <translation>Masz za mało kredytu, aby pobrać plik.</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Za mało kredytu</translation>
    </message>
    <message>
        <source>You do not have enough credit to download the file:
%1</source>
        <translation>Masz za mało kredytu, aby pobrać plik:
%1</translation>
    </message>
    <message>
        <source>Unexpected error during download occurred, error code %1 (HTTP %2).</source>
        <translation>Podczas pobierania wystąpił nieoczekiwany błąd, kod błędu %1 (HTTP %2).</translation>
    </message>
</context>
<context>
    <name>FileTransfer</name>
    <message>
        <source>In queue</source>
        <translation>W kolejce</translation>
    </message>
    <message>
        <source>Loading information about the file.</source>
        <translation>Wczytywanie informacji o pliku.</translation>
    </message>
</context>
<context>
    <name>FileUploader</name>
    <message>
        <source>File %1 does not exist or its size is zero.</source>
        <translation>Plik %1 nie istnieje lub jest pusty.</translation>
    </message>
    <message>
        <source>Unable to open file %1. %2</source>
        <translation>Nie udało się otworzyć pliku %1. %2</translation>
    </message>
    <message>
        <source>Unexpected error occurred (code %1).</source>
        <translation>Wystąpił nieoczekiwany błąd (kod %1).</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Sign in</source>
        <translation>Zaloguj się</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Nazwa użytkownika</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Hasło</translation>
    </message>
    <message>
        <source>Sign in automatically</source>
        <translation>Loguj automatycznie</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Blank field</source>
        <translation>Puste pole</translation>
    </message>
    <message>
        <source>Username and password required.</source>
        <translation>Podaj nazwę użytkownika i hasło.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sign in user</source>
        <translation>Zaloguj użytkownika</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Zaloguj się</translation>
    </message>
    <message>
        <source>Open price information page</source>
        <translation>Otwórz stronę z cennikiem</translation>
    </message>
    <message>
        <source>Pricelist</source>
        <translation>Cennik</translation>
    </message>
    <message>
        <source>Load files from links</source>
        <translation>Wczytaj pliki z linków</translation>
    </message>
    <message>
        <source>Links</source>
        <translation>Linki</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Ustawienia aplikacji</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Open help page</source>
        <translation>Otwórz stronę pomocy</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Pomoc</translation>
    </message>
    <message>
        <source>Quit application</source>
        <translation>Zamknij aplikację</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Zakończ</translation>
    </message>
    <message>
        <source>Search millions of files...</source>
        <translation>Szukaj wśród milionów plików...</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Szukaj</translation>
    </message>
    <message>
        <source>Downloaded files</source>
        <translation>Pobrane pliki</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Rozpocznij</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Wstrzymaj</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Zatrzymaj</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Przenieś w górę</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Przenieś w dół</translation>
    </message>
    <message>
        <source>Limit:</source>
        <translation>Limit:</translation>
    </message>
    <message>
        <source>Limit downloading speed</source>
        <translation>Ogranicz prędkość pobierania</translation>
    </message>
    <message>
        <source>Unlimited</source>
        <translation>Bez limitu</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Usuń</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stan</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nazwa</translation>
    </message>
    <message>
        <source>Total size</source>
        <translation>Rozmiar</translation>
    </message>
    <message>
        <source>Downloaded</source>
        <translation>Pobrano</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Postęp</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Prędkość</translation>
    </message>
    <message>
        <source>ETA</source>
        <translation>Pozostało</translation>
    </message>
    <message>
        <source>File path</source>
        <translation>Ścieżka pliku</translation>
    </message>
    <message>
        <source>Url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Uploaded files</source>
        <translation>Wysłane pliki</translation>
    </message>
    <message>
        <source>Choose files</source>
        <translation>Wybierz pliki</translation>
    </message>
    <message>
        <source>Uploaded</source>
        <translation>Wysłano</translation>
    </message>
    <message>
        <source>New url</source>
        <translation>Nowy URL</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Wyniki wyszukiwania</translation>
    </message>
    <message>
        <source>Add selected for download</source>
        <translation>Dodaj zaznaczone do pobierania</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Lista</translation>
    </message>
    <message>
        <source>Thumbnails</source>
        <translation>Miniatury</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Choose type of searched files</source>
        <translation>Wybierz typ wyszukiwanych plików</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Wszystkie</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Wideo</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Dźwięk</translation>
    </message>
    <message>
        <source>Archives</source>
        <translation>Archiwa</translation>
    </message>
    <message>
        <source>Images</source>
        <translation>Obrazy</translation>
    </message>
    <message>
        <source>Results per page</source>
        <translation>Wyniki na stronę</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>Poprzednia strona</translation>
    </message>
    <message>
        <source>Jump to page</source>
        <translation>Przejdź do strony</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Przejdź</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>Następna strona</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Trwa wyszukiwanie...</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Rozmiar</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Długość</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Narzędzia</translation>
    </message>
    <message>
        <source>About Brivantel</source>
        <translation>O programie Brivantel</translation>
    </message>
    <message>
        <source>User: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Credit: %2</source>
        <translation>Użytkownik: &lt;b&gt;%1&lt;/b&gt;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Kredyt: %2</translation>
    </message>
    <message>
        <source>Signing</source>
        <translation>Logowanie</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Ostrzeżenie</translation>
    </message>
    <message>
        <source>Files upload to server in progress. All data sent will be lost.
Do you really wish to shut down the application?</source>
        <translation>Trwa wysyłanie plików na serwer. Wszystkie dotąd wysłane dane zostaną utracone.
Czy na pewno chcesz zamknąć aplikację?</translation>
    </message>
    <message>
        <source>Not signed in</source>
        <translation>Niezalogowany</translation>
    </message>
    <message>
        <source>Download: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Upload: %2</source>
        <translation>Pobieranie: %1&amp;nbsp;&amp;nbsp;&amp;nbsp;&amp;nbsp;Wysyłanie: %2</translation>
    </message>
    <message>
        <source>Downloaded files (%1)</source>
        <translation>Pobrane pliki (%1)</translation>
    </message>
    <message>
        <source>Uploaded files (%1)</source>
        <translation>Wysłane pliki (%1)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>Uploaded files already include file
%1.</source>
        <translation>Wśród wysłanych plików jest już plik
%1.</translation>
    </message>
    <message>
        <source>Minimized</source>
        <translation>Zminimalizowano</translation>
    </message>
    <message>
        <source>Brivantel v%1 now running in background.</source>
        <translation>Brivantel v%1 działa teraz w tle.</translation>
    </message>
    <message>
        <source>All %1Images %2Audio %3Video %4Archives %5</source>
        <translation>Wszystkie %1Obrazy %2Dźwięk %3Wideo %4Archiwa %5</translation>
    </message>
    <message>
        <source>Do you really wish to end downloading file
%1 ?
Download resuming will not be possible.</source>
        <translation>Czy na pewno chcesz zakończyć pobieranie pliku
%1 ?
Wznowienie pobierania nie będzie możliwe.</translation>
    </message>
    <message>
        <source>Do you really wish to cancel uploading file
%1 ?
All data sent will be lost.</source>
        <translation>Czy na pewno chcesz anulować wysyłanie pliku
%1 ?
Wszystkie wysłane dane zostaną utracone.</translation>
    </message>
    <message>
        <source>File %1
is being uploaded to server, all data sent will be lost. Remove anyway?</source>
        <translation>Plik %1
jest właśnie wysyłany na serwer, wszystkie wysłane dane zostaną utracone. Usunąć mimo to?</translation>
    </message>
    <message>
        <source>Insufficient credit</source>
        <translation>Za mało kredytu</translation>
    </message>
    <message>
        <source>Some files could not be downloaded due to insufficient credit</source>
        <translation>Niektórych plików nie można było pobrać, ponieważ masz za mało kredytu</translation>
    </message>
    <message>
        <source>File downloaded</source>
        <translation>Plik pobrany</translation>
    </message>
    <message>
        <source>File %1
downloaded successfully.</source>
        <translation>Plik %1
został pomyślnie pobrany.</translation>
    </message>
    <message>
        <source>File sent</source>
        <translation>Plik wysłany</translation>
    </message>
    <message>
        <source>File %1
uploaded to server successfully.</source>
        <translation>Plik %1
został pomyślnie wysłany na serwer.</translation>
    </message>
    <message>
        <source>Shut down computer after completion</source>
        <translation>Wyłącz komputer po zakończeniu</translation>
    </message>
    <message>
        <source>Put computer to sleep after completion</source>
        <translation>Uśpij komputer po zakończeniu</translation>
    </message>
    <message>
        <source>Hibernate computer after completion</source>
        <translation>Hibernuj komputer po zakończeniu</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Wyłącz</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uśpij</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernuj</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>Brivantel has already launched.</source>
        <translation>Brivantel jest już uruchomiony.</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Zapisz</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Zapisz wszystko</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Otwórz</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Tak</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Tak dla &amp;wszystkich</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nie</translation>
    </message>
    <message>
        <source>N&amp;o to All</source>
        <translation>N&amp;ie dla wszystkich</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Przerwij</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Ponów</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignoruj</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Odrzuć</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Pomoc</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Zastosuj</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Resetuj</translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation>Przywróć domyślne</translation>
    </message>
</context>
<context>
    <name>SearchManager</name>
    <message>
        <source>Text too short</source>
        <translation>Za krótki tekst</translation>
    </message>
    <message>
        <source>Your search query must have at least three characters.</source>
        <translation>Wyszukiwana fraza musi mieć co najmniej trzy znaki.</translation>
    </message>
    <message>
        <source>Search in progress...</source>
        <translation>Trwa wyszukiwanie...</translation>
    </message>
    <message>
        <source>No files match your query</source>
        <translation>Żadne pliki nie pasują do zapytania</translation>
    </message>
    <message>
        <source>Search results (%1)</source>
        <translation>Wyniki wyszukiwania (%1)</translation>
    </message>
</context>
<context>
    <name>ServerApi</name>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>Signing in failed, server communication error.
Please try again.</source>
        <translation>Logowanie nie powiodło się, błąd komunikacji z serwerem.
Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>Unable to load search results, server communication error.
Please try again.</source>
        <translation>Nie udało się wczytać wyników wyszukiwania, błąd komunikacji z serwerem.
Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>Signing in not successful</source>
        <translation>Logowanie nie powiodło się</translation>
    </message>
    <message>
        <source>Incorrect username or password.</source>
        <translation>Nieprawidłowa nazwa użytkownika lub hasło.</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Ogólne</translation>
    </message>
    <message>
        <source>Launch during start-up</source>
        <translation>Uruchamiaj podczas startu systemu</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Język:</translation>
    </message>
    <message>
        <source>Downloads</source>
        <translation>Pobieranie</translation>
    </message>
    <message>
        <source>Automatically start downloading after adding</source>
        <translation>Automatycznie rozpoczynaj pobieranie po dodaniu</translation>
    </message>
    <message>
        <source>Delete line automatically after downloading the file successfully</source>
        <translation>Automatycznie usuwaj wiersz po pomyślnym pobraniu pliku</translation>
    </message>
    <message>
        <source>Inform about successful file download in the notification area</source>
        <translation>Informuj o pomyślnym pobraniu pliku w obszarze powiadomień</translation>
    </message>
    <message>
        <source>Warn me before cancelling download</source>
        <translation>Ostrzegaj przed anulowaniem pobierania</translation>
    </message>
    <message>
        <source>Number of simultaneous downloads</source>
        <translation>Liczba jednoczesnych pobrań</translation>
    </message>
    <message>
        <source>Folder for saving downloaded files:</source>
        <translation>Folder do zapisywania pobranych plików:</translation>
    </message>
    <message>
        <source>Choose folder</source>
        <translation>Wybierz folder</translation>
    </message>
    <message>
        <source>Uploads</source>
        <translation>Wysyłanie</translation>
    </message>
    <message>
        <source>Automatically start uploading after adding</source>
        <translation>Automatycznie rozpoczynaj wysyłanie po dodaniu</translation>
    </message>
    <message>
        <source>Delete line automatically after uploading the file successfully</source>
        <translation>Automatycznie usuwaj wiersz po pomyślnym wysłaniu pliku</translation>
    </message>
    <message>
        <source>Inform about successful file upload in the notification area</source>
        <translation>Informuj o pomyślnym wysłaniu pliku w obszarze powiadomień</translation>
    </message>
    <message>
        <source>Warn me before cancelling upload</source>
        <translation>Ostrzegaj przed anulowaniem wysyłania</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched on.</source>
        <translation>Nie udało się włączyć uruchamiania podczas startu systemu.</translation>
    </message>
    <message>
        <source>Launching during start-up could not be switched off.</source>
        <translation>Nie udało się wyłączyć uruchamiania podczas startu systemu.</translation>
    </message>
    <message>
        <source>The settings could not be saved in config.db.</source>
        <translation>Nie udało się zapisać ustawień w config.db.</translation>
    </message>
    <message>
        <source>The language could not be saved in %1; the next start will use the language saved before.</source>
        <translation>Nie udało się zapisać języka w %1; przy następnym uruchomieniu zostanie użyty poprzednio zapisany język.</translation>
    </message>
</context>
<context>
    <name>ShutdownDialog</name>
    <message>
        <source>Shutdown</source>
        <translation>Wyłącz</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>The system will shut down in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>System zostanie wyłączony za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uśpij</translation>
    </message>
    <message>
        <source>Hibernate</source>
        <translation>Hibernuj</translation>
    </message>
    <message>
        <source>The system will be put to sleep in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>System zostanie uśpiony za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>The system will hibernate in &lt;b&gt;%1&lt;/b&gt; seconds.</source>
        <translation>System przejdzie w stan hibernacji za &lt;b&gt;%1&lt;/b&gt; s.</translation>
    </message>
    <message>
        <source>Shutdown failed</source>
        <translation>Wyłączenie nie powiodło się</translation>
    </message>
    <message>
        <source>Unable to shut down the computer</source>
        <translation>Nie można wyłączyć komputera</translation>
    </message>
    <message>
        <source>Putting to sleep failed</source>
        <translation>Uśpienie nie powiodło się</translation>
    </message>
    <message>
        <source>Unable putting the computer to sleep</source>
        <translation>Nie można uśpić komputera</translation>
    </message>
    <message>
        <source>Hibernation failed</source>
        <translation>Hibernacja nie powiodła się</translation>
    </message>
    <message>
        <source>Unable to hibernate the computer</source>
        <translation>Nie można zahibernować komputera</translation>
    </message>
</context>
<context>
    <name>StoreStart</name>
    <message>
        <source>Changes not kept</source>
        <translation>Zmiany nie zostaną zapisane</translation>
    </message>
    <message>
        <source>config.db cannot be written. The stored lists and settings are shown, but changes made now cannot be kept in config.db.

config.db is here: %1</source>
        <translation>Nie można zapisywać do pliku config.db. Zapisane listy i ustawienia są wyświetlane, ale zmian wprowadzonych teraz nie można zachować w config.db.

Plik config.db znajduje się tutaj: %1</translation>
    </message>
    <message>
        <source>config.db in use</source>
        <translation>Plik config.db jest w użyciu</translation>
    </message>
    <message>
        <source>config.db is in use by another program, so the stored lists and settings cannot be read now.

Retry, or continue without the stored lists and settings? Without them, nothing of this session is kept in config.db.

config.db is here: %1</source>
        <translation>Plik config.db jest używany przez inny program, więc zapisanych list i ustawień nie można teraz odczytać.

Ponowić próbę czy kontynuować bez zapisanych list i ustawień? Bez nich nic z tej sesji nie zostanie zapisane w config.db.

Plik config.db znajduje się tutaj: %1</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Ponów</translation>
    </message>
    <message>
        <source>Continue without them</source>
        <translation>Kontynuuj bez nich</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>config.db cannot be opened. The stored lists and settings are not shown, and changes made now are not kept.

config.db is here: %1</source>
        <translation>Nie można otworzyć pliku config.db. Zapisane listy i ustawienia nie są wyświetlane, a zmiany wprowadzone teraz nie zostaną zapisane.

Plik config.db znajduje się tutaj: %1</translation>
    </message>
</context>
<context>
    <name>aboutDialog</name>
    <message>
        <source>About Brivantel</source>
        <translation>O programie Brivantel</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Wersja</translation>
    </message>
</context>
<context>
    <name>pasteDialog</name>
    <message>
        <source>Load links</source>
        <translation>Wczytaj linki</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
</context>
</TS>
