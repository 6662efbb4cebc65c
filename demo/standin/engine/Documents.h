#pragma once

#include "Status.h"

#include <QImage>
#include <QList>
#include <QString>

namespace standin {

// One A4 page per picture, in the given order, each picture fitted to its page and the page
// turned to suit it. The file is only replaced once every picture has been read.
Status writePdf(const QList<QImage>& pictures, const QString& pdfPath);

// Front above back, both brought to the same width, on white, as a card copy is laid out.
QImage joinCardSides(const QImage& front, const QImage& back);

} // namespace standin
