#pragma once

#include "Status.h"

#include <QRect>
#include <QSize>
#include <QString>

namespace standin {

// A selection frame and the size of the picture it was drawn on, so that a frame saved at one
// resolution lands on the same part of the document at another.
struct SelectionFrame {
	QRect rect;
	QSize picture;
};

// The file is UTF-8 text of three lines:
//   orvik-selection 1
//   rect <left> <top> <width> <height>
//   picture <width> <height>
// in picture pixels; an empty rect (all zero) means no frame.
QByteArray formatSelection(const SelectionFrame& frame);
Outcome<SelectionFrame> parseSelection(const QByteArray& text);

// The frame placed on a picture of another size.
QRect scaleSelection(const SelectionFrame& frame, QSize picture);

Status saveSelectionFile(const SelectionFrame& frame, const QString& path);
Outcome<SelectionFrame> loadSelectionFile(const QString& path);

} // namespace standin
