#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

class QVideoFrame;

namespace standin {

// The formats in which a camera hands its frames over.
enum class PixelFormat {
	None,
	Mjpeg, // one baseline JPEG per frame
	Yuyv,  // packed 4:2:2, Y0 U Y1 V, BT.601 limited range, rows without padding
};

// A frame exactly as the camera handed it over. The bytes are shared, never copied, on their
// way through the control.
struct CameraBytes {
	PixelFormat format = PixelFormat::None;
	QSize size;
	QByteArray bytes;

	bool isNull() const { return format == PixelFormat::None || bytes.isEmpty(); }
};

// The whole frame at full size in RGB32, decoded with the decoder's most accurate settings;
// null when the bytes are not a frame of their format and size (a JPEG that decodes with
// no more than a warning, as cameras' truncated frames do, still counts).
QImage decodeFull(const CameraBytes& frame);

// The frame in RGB32 for showing at about `shown`, reduced on the way where the format makes
// that cheap: JPEG decoded at 1/2, 1/4 or 1/8 of its size (the reductions the decoder does
// for a fraction of the cost), raw rows read at a whole-pixel step. The smallest reduction is
// taken that keeps at least kShownShare of `shown` in both directions, so the picture is
// stretched by a few percent at most; the full size when none does. Colour is converted once,
// on the reduced pixels. An empty `shown` gives the full size.
QImage decodeReduced(const CameraBytes& frame, QSize shown);

// The same for a frame of the system's camera framework: YUYV, NV12 and I420 are read from
// their planes at the reduced size; any other format is converted whole by the framework.
QImage decodeReduced(const QVideoFrame& frame, QSize shown);

// The least share of the shown size in each direction that a reduced frame keeps.
inline constexpr double kShownShare = 0.85;

// Bilinear resampling of an RGB32 (or premultiplied ARGB32) picture, for the stretch of less than two that is left
// after a reduced decode: a fraction of the general smooth scaling's cost, on this thread.
QImage resample(const QImage& picture, QSize size);

// The encodings a camera would deliver, for replayed streams and tests.
QByteArray encodeMjpeg(const QImage& picture, int quality);
QByteArray encodeYuyv(const QImage& picture); // width rounded down to an even number

} // namespace standin
