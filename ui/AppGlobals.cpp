/*
 * Defines the process-wide version text and current translator pointer.
 */
#include "ui/AppGlobals.h"

QString g_appVersion;
QTranslator* g_translator = nullptr;
