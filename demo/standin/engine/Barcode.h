#pragma once

#include <QImage>
#include <QString>

namespace standin {

// Text of the first barcode found in the picture, any symbology; empty when there is none.
QString decodeBarcode(const QImage& picture);

// A Code 128 symbol of the text, black on white, at least the given size, with quiet zones.
QImage renderCode128(const QString& text, int width, int height);

} // namespace standin
