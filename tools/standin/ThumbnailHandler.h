#pragma once

#include "tools/standin/StandInHandler.h"

#include <QByteArray>

// "/thumb/<id>.png": a small PNG picture per catalogue file that has one
// (kind "thumbnail"). The picture is made from the id, so each file has its
// own colours.
class ThumbnailHandler : public StandInHandler
{
public:
    explicit ThumbnailHandler(StandInService* service);

    QString kindOf(const StandInRequest& request) const override;
    void handle(StandInConnection* connection, const StandInRequest& request) override;

    static QByteArray picture(int id, int width = 120, int height = 90);

    // The parts of a PNG file, for pictures built by hand: one chunk (its
    // length, type, data and CRC), and a whole file of 8-bit pixels of the
    // given colour type from its unfiltered rows.
    static QByteArray pngChunk(const char* type, const QByteArray& data);
    static QByteArray png(int width, int height, int colourType, const QByteArray& rows);
};
