#pragma once

#include <QString>

class QTranslator;

// The client's version text ("2.3.1"), set at start-up right after the
// single-instance guard; shown in the tray and the about box.
extern QString g_appVersion;

// The translator of the chosen language, or null while English is used.
// Made with the application object as parent; it stays here even when its
// file did not load (then it is simply not installed). The settings dialog
// replaces it when the user picks another language.
extern QTranslator* g_translator;
