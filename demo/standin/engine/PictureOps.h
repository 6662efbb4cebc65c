#pragma once

#include "Status.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace standin {

// Colour modes of the save operations.
enum class ColourMode { BlackWhite = 0, Grey = 1, Colour = 2 };

std::optional<ColourMode> colourModeFrom(int value);

// BlackWhite -> Format_Mono (threshold chosen from the picture's histogram),
// Grey -> Format_Grayscale8, Colour -> Format_RGB32.
QImage toColourMode(const QImage& picture, ColourMode mode);

// Skew of the text lines and edges of a document picture in degrees, clockwise positive, within
// +-20 degrees; nullopt when the picture has too little structure to tell.
std::optional<double> estimateSkew(const QImage& picture);

// Turns the picture by -degrees about its centre, same size, corners filled with the colour
// of the picture's border.
QImage straighten(const QImage& picture, double degrees);

// The bounding box of what stands out from the background along the picture's border, or the
// whole picture when nothing does.
QRect documentBounds(const QImage& picture);

// Turns by a whole number of degrees clockwise; multiples of 90 are lossless.
QImage rotated(const QImage& picture, int degrees);
// The size rotated() gives a picture of this size.
QSize rotatedSize(QSize size, int degrees);

enum class FileKind { Jpeg, Tiff, Png, Bmp };

// By extension, case-insensitive: .jpg/.jpeg, .tif/.tiff, .png, .bmp.
std::optional<FileKind> fileKindFor(const QString& path);

// JPEG keeps one channel for grey and 1-bit pictures; TIFF keeps 1 bit for black and white.
Outcome<QByteArray> encodePicture(const QImage& picture, FileKind kind, int jpegQuality);

// Encodes by the path's extension and replaces the file atomically.
Status writePicture(const QImage& picture, const QString& path, int jpegQuality);

// Reads a picture file; NotFound when it is missing, Failed when it does not decode.
Outcome<QImage> readPicture(const QString& path, const QString& shownName);

} // namespace standin
