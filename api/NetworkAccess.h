#pragma once

class QNetworkAccessManager;

// The access manager shared by file-information requests, downloads, uploads
// and thumbnails (the API client has one of its own). A pointer, because no
// QObject may exist before the application object: main() creates it right
// after QApplication and deletes it before the application object goes.
extern QNetworkAccessManager* g_networkManager;
