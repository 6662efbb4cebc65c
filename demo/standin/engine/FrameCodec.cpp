#include "FrameCodec.h"

#include <QVideoFrame>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace standin {
namespace {

// Larger frames than any camera delivers are refused before a buffer is made for them.
constexpr int kMaxSide = 16384;

struct TjClose {
	void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjClose>;

// One decompressor per thread: the preview thread and the GUI thread decode side by side.
tjhandle decompressor()
{
	thread_local TjHandle handle(tjInitDecompress());
	return handle.get();
}

tjhandle compressor()
{
	thread_local TjHandle handle(tjInitCompress());
	return handle.get();
}

bool sane(QSize size)
{
	return size.width() > 0 && size.height() > 0 && size.width() <= kMaxSide && size.height() <= kMaxSide;
}

bool keepsEnough(int reduced, int shown)
{
	return reduced >= kShownShare * shown;
}

QImage decodeJpeg(const QByteArray& bytes, QSize shown, bool accurate)
{
	tjhandle tj = decompressor();
	if (!tj || bytes.isEmpty())
		return {};
	const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
	const auto size = static_cast<unsigned long>(bytes.size());
	int width = 0, height = 0, subsampling = 0, colourspace = 0;
	if (tjDecompressHeader3(tj, data, size, &width, &height, &subsampling, &colourspace) != 0 || !sane({width, height}))
		return {};
	int scaledWidth = width, scaledHeight = height;
	if (!shown.isEmpty()) {
		// Only the halvings: the decoder's other factors take its slow paths and cost nearly
		// a whole decode.
		for (const int denominator : {2, 4, 8}) {
			const tjscalingfactor factor{1, denominator};
			const int w = TJSCALED(width, factor), h = TJSCALED(height, factor);
			if (!keepsEnough(w, shown.width()) || !keepsEnough(h, shown.height()))
				break;
			scaledWidth = w;
			scaledHeight = h;
		}
	}
	QImage image(scaledWidth, scaledHeight, QImage::Format_RGB32);
	if (image.isNull())
		return {};
	// RGB32 is 0xffRRGGBB in native order: B, G, R, X in memory on the little-endian machines
	// this runs on, and the decoder fills X with 0xff.
	const int flags = accurate ? TJFLAG_ACCURATEDCT : TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;
	if (tjDecompress2(tj, data, size, image.bits(), scaledWidth, int(image.bytesPerLine()), scaledHeight, TJPF_BGRX, flags) != 0
		&& tjGetErrorCode(tj) != TJERR_WARNING)
		return {};
	return image;
}

inline uchar clamp8(int v)
{
	return uchar(std::clamp(v, 0, 255));
}

// BT.601, limited range, in 16.16 fixed point.
inline QRgb yuvToRgb(int y, int u, int v)
{
	const int c = (y - 16) * 76309, d = u - 128, e = v - 128;
	return qRgb(clamp8((c + 104597 * e + 32768) >> 16), clamp8((c - 25675 * d - 53279 * e + 32768) >> 16),
		clamp8((c + 132201 * d + 32768) >> 16));
}

// The largest whole-pixel step that keeps enough of the shown size.
int stepFor(QSize size, QSize shown)
{
	int step = 1;
	while (!shown.isEmpty() && keepsEnough(size.width() / (step + 1), shown.width())
		&& keepsEnough(size.height() / (step + 1), shown.height()))
		++step;
	return step;
}

// Reads every step-th pixel of every step-th row; sample(x, y) gives Y, U, V of a full-size pixel.
template <typename Sample>
QImage sampleYuv(QSize size, int step, Sample sample)
{
	QImage image(size.width() / step, size.height() / step, QImage::Format_RGB32);
	for (int y = 0; y < image.height(); ++y) {
		auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
		for (int x = 0; x < image.width(); ++x) {
			int Y = 0, U = 0, V = 0;
			sample(x * step, y * step, Y, U, V);
			out[x] = yuvToRgb(Y, U, V);
		}
	}
	return image;
}

QImage yuyvReduced(const uchar* data, qsizetype stride, QSize size, int step)
{
	return sampleYuv(size, step, [=](int x, int y, int& Y, int& U, int& V) {
		const uchar* row = data + stride * y;
		const uchar* pair = row + (x & ~1) * 2;
		Y = row[x * 2];
		U = pair[1];
		V = pair[3];
	});
}

// p and q weighed (256 - f) : f, rounded, two channels to a multiplication (no lane can carry
// into the next: 255 * 256 + 128 < 65536).
inline QRgb blend(QRgb p, QRgb q, std::uint32_t f)
{
	const std::uint32_t g = 256 - f;
	const std::uint32_t rb = (((p & 0xff00ffu) * g + (q & 0xff00ffu) * f + 0x800080u) >> 8) & 0xff00ffu;
	const std::uint32_t ag = (((p >> 8) & 0xff00ffu) * g + ((q >> 8) & 0xff00ffu) * f + 0x800080u) & 0xff00ff00u;
	return rb | ag;
}

// Where each target pixel's centre falls in the source: the left or upper neighbour and the
// weight of the other one, in 1/256.
void samplePositions(int from, int to, std::vector<int>& index, std::vector<std::uint32_t>& weight)
{
	index.resize(std::size_t(to));
	weight.resize(std::size_t(to));
	for (int i = 0; i < to; ++i) {
		const qint64 centre = std::max<qint64>(0, ((2 * qint64(i) + 1) * from * 256) / (2 * qint64(to)) - 128);
		int at = int(centre >> 8);
		std::uint32_t w = std::uint32_t(centre & 255);
		if (at >= from - 1) {
			at = std::max(0, from - 2);
			w = from > 1 ? 256 : 0;
		}
		index[std::size_t(i)] = at;
		weight[std::size_t(i)] = w;
	}
}

} // namespace

QImage resample(const QImage& picture, QSize size)
{
	if (picture.isNull() || size.isEmpty() || picture.size() == size)
		return picture;
	// Premultiplied pixels blend channel by channel as they are.
	const bool kept = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied;
	const QImage source = kept ? picture : picture.convertToFormat(QImage::Format_RGB32);
	QImage out(size, source.format());
	if (out.isNull())
		return {};
	std::vector<int> xs, ys;
	std::vector<std::uint32_t> wx, wy;
	samplePositions(source.width(), size.width(), xs, wx);
	samplePositions(source.height(), size.height(), ys, wy);
	const int right = source.width() > 1 ? 1 : 0;
	const int down = source.height() > 1 ? 1 : 0;
	// Rows are stretched across once each and kept while the rows below come from them, so a
	// target row is mostly one blend of two ready rows.
	std::vector<QRgb> upper(std::size_t(size.width())), lower(std::size_t(size.width()));
	int upperRow = -1, lowerRow = -1;
	const auto stretchRow = [&](int row, std::vector<QRgb>& into) {
		const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(row));
		for (std::size_t x = 0; x < into.size(); ++x)
			into[x] = blend(in[xs[x]], in[xs[x] + right], wx[x]);
	};
	for (int y = 0; y < size.height(); ++y) {
		const int a = ys[std::size_t(y)], b = a + down;
		if (upperRow != a) {
			if (lowerRow == a) {
				std::swap(upper, lower);
				std::swap(upperRow, lowerRow);
			} else {
				stretchRow(a, upper);
				upperRow = a;
			}
		}
		if (lowerRow != b) {
			stretchRow(b, lower);
			lowerRow = b;
		}
		const std::uint32_t fy = wy[std::size_t(y)];
		auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
		for (std::size_t x = 0; x < upper.size(); ++x)
			row[x] = blend(upper[x], lower[x], fy);
	}
	return out;
}

QImage decodeFull(const CameraBytes& frame)
{
	return frame.format == PixelFormat::Mjpeg ? decodeJpeg(frame.bytes, {}, true) : decodeReduced(frame, {});
}

QImage decodeReduced(const CameraBytes& frame, QSize shown)
{
	switch (frame.format) {
	case PixelFormat::Mjpeg:
		return decodeJpeg(frame.bytes, shown, false);
	case PixelFormat::Yuyv: {
		const QSize size = frame.size;
		if (!sane(size) || size.width() % 2 || frame.bytes.size() < qsizetype(size.width()) * size.height() * 2)
			return {};
		return yuyvReduced(reinterpret_cast<const uchar*>(frame.bytes.constData()), qsizetype(size.width()) * 2, size,
			stepFor(size, shown));
	}
	case PixelFormat::None:
		break;
	}
	return {};
}

QImage decodeReduced(const QVideoFrame& frame, QSize shown)
{
	const auto format = frame.pixelFormat();
	const bool planar = format == QVideoFrameFormat::Format_YUYV || format == QVideoFrameFormat::Format_NV12
		|| format == QVideoFrameFormat::Format_YUV420P;
	QVideoFrame mapped = frame;
	if (!planar || !sane(frame.size()) || !mapped.map(QVideoFrame::ReadOnly))
		return frame.toImage().convertToFormat(QImage::Format_RGB32);
	const QSize size = frame.size();
	const int step = stepFor(size, shown);
	QImage image;
	if (format == QVideoFrameFormat::Format_YUYV) {
		image = yuyvReduced(mapped.bits(0), mapped.bytesPerLine(0), size, step);
	} else if (format == QVideoFrameFormat::Format_NV12) {
		const uchar *luma = mapped.bits(0), *chroma = mapped.bits(1);
		const qsizetype ls = mapped.bytesPerLine(0), cs = mapped.bytesPerLine(1);
		image = sampleYuv(size, step, [=](int x, int y, int& Y, int& U, int& V) {
			Y = luma[ls * y + x];
			const uchar* c = chroma + cs * (y / 2) + (x & ~1);
			U = c[0];
			V = c[1];
		});
	} else {
		const uchar *luma = mapped.bits(0), *cb = mapped.bits(1), *cr = mapped.bits(2);
		const qsizetype ls = mapped.bytesPerLine(0), cs = mapped.bytesPerLine(1), rs = mapped.bytesPerLine(2);
		image = sampleYuv(size, step, [=](int x, int y, int& Y, int& U, int& V) {
			Y = luma[ls * y + x];
			U = cb[cs * (y / 2) + x / 2];
			V = cr[rs * (y / 2) + x / 2];
		});
	}
	mapped.unmap();
	return image;
}

QByteArray encodeMjpeg(const QImage& picture, int quality)
{
	tjhandle tj = compressor();
	const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
	if (!tj || rgb.isNull())
		return {};
	unsigned char* out = nullptr;
	unsigned long size = 0;
	// 4:2:2, as cameras send their MJPEG.
	if (tjCompress2(tj, rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(), TJPF_BGRX, &out, &size,
			TJSAMP_422, quality, 0) != 0) {
		tjFree(out);
		return {};
	}
	QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
	tjFree(out);
	return bytes;
}

QByteArray encodeYuyv(const QImage& picture)
{
	const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
	const int width = rgb.width() & ~1, height = rgb.height();
	QByteArray bytes(qsizetype(width) * height * 2, Qt::Uninitialized);
	auto* out = reinterpret_cast<uchar*>(bytes.data());
	const auto luma = [](QRgb p) { return clamp8(((66 * qRed(p) + 129 * qGreen(p) + 25 * qBlue(p) + 128) >> 8) + 16); };
	for (int y = 0; y < height; ++y) {
		const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
		for (int x = 0; x < width; x += 2, out += 4) {
			const QRgb a = in[x], b = in[x + 1];
			const int r = (qRed(a) + qRed(b)) / 2, g = (qGreen(a) + qGreen(b)) / 2, bl = (qBlue(a) + qBlue(b)) / 2;
			out[0] = luma(a);
			out[1] = clamp8(((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128);
			out[2] = luma(b);
			out[3] = clamp8(((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128);
		}
	}
	return bytes;
}

} // namespace standin
