/*
 * Free functions that turn, measure, convert and store pictures, keeping no state between calls.
 * The angle from estimateSkew() can go straight into straighten(), which shares borderColour()
 * with documentBounds() as its idea of the background. Saving runs from fileKindFor() through
 * encodePicture() to the disk, so an unsupported type or a failed encoding leaves the target file
 * untouched. Expected failures come back as empty optionals or as a fault with a translated
 * message.
 */
#include "PictureOps.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace standin {
namespace {

constexpr double kMaxSkew = 20.0;
constexpr int kSkewWorkSide = 1200; // larger pictures are measured on a scaled copy
constexpr int kEdgeStep = 40;       // grey-level step that counts as a horizontal edge
constexpr int kMinEdgePixels = 200;

// Otsu's method: tries each grey level as the split and keeps the one where the dark and light
// groups lie furthest apart, weighted by their sizes. The result is the highest level of the dark
// group, so callers must test with "greater than".
int otsuThreshold(const QImage& grey)
{
	std::array<double, 256> histogram{};
	for (int y = 0; y < grey.height(); ++y) {
		const uchar* row = grey.constScanLine(y);
		for (int x = 0; x < grey.width(); ++x)
			histogram[row[x]] += 1.0;
	}
	const double total = double(grey.width()) * grey.height();
	double sumAll = 0;
	for (int i = 0; i < 256; ++i)
		sumAll += i * histogram[i];
	double sumBelow = 0, weightBelow = 0, bestVariance = -1;
	// Stays in force when the picture has a single grey level, since no split then has pixels on
	// both sides: uniform 200 turns white, uniform 50 black.
	int best = 127;
	for (int t = 0; t < 256; ++t) {
		weightBelow += histogram[t];
		if (weightBelow == 0)
			continue;
		const double weightAbove = total - weightBelow;
		if (weightAbove == 0)
			break;
		sumBelow += t * histogram[t];
		const double meanBelow = sumBelow / weightBelow;
		const double meanAbove = (sumAll - sumBelow) / weightAbove;
		const double variance = weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
		// Strictly greater keeps the lowest of equal splits: with only levels 10 and 200 present,
		// 10 is returned.
		if (variance > bestVariance) {
			bestVariance = variance;
			best = t;
		}
	}
	return best;
}

// Takes the median of each channel over samples from all four edges, so a document touching a
// smaller part of the border does not shift the result. Needs at least one pixel, as an empty list
// has no median.
QRgb borderColour(const QImage& rgb)
{
	std::array<std::vector<int>, 3> channels;
	const auto take = [&](int x, int y) {
		const QRgb p = rgb.pixel(x, y);
		channels[0].push_back(qRed(p));
		channels[1].push_back(qGreen(p));
		channels[2].push_back(qBlue(p));
	};
	// A width of 1280 gives a step of 20, hence 64 columns; sides under 128 pixels are sampled at
	// each pixel.
	const int stepX = std::max(1, rgb.width() / 64), stepY = std::max(1, rgb.height() / 64);
	for (int x = 0; x < rgb.width(); x += stepX) {
		take(x, 0);
		take(x, rgb.height() - 1);
	}
	for (int y = 0; y < rgb.height(); y += stepY) {
		take(0, y);
		take(rgb.width() - 1, y);
	}
	std::array<int, 3> median{};
	for (std::size_t c = 0; c < 3; ++c) {
		auto& v = channels[c];
		std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
		median[c] = v[v.size() / 2];
	}
	return qRgb(median[0], median[1], median[2]);
}

struct EdgePoint {
	float x, y;
};

// Turns the points back by the given angle and counts how many land on each row. Summing squares
// rewards concentration: ten points in one row score 100, spread over ten rows only 10. The caller
// must size bins to 2 * span + 1, with span no less than the farthest point's distance from the
// origin.
double projectionScore(const std::vector<EdgePoint>& points, double degrees, int span, std::vector<int>& bins)
{
	const double a = degrees * std::numbers::pi / 180.0;
	const double c = std::cos(a), s = std::sin(a);
	std::fill(bins.begin(), bins.end(), 0);
	for (const EdgePoint& p : points) {
		// Rows above the centre are negative; adding span moves them into the index range.
		const int bin = int(std::lround(p.y * c - p.x * s)) + span;
		++bins[std::size_t(bin)];
	}
	double score = 0;
	for (int n : bins)
		score += double(n) * n;
	return score;
}

} // namespace

std::optional<ColourMode> colourModeFrom(int value)
{
	if (value < 0 || value > 2)
		return std::nullopt;
	return ColourMode(value);
}

QImage toColourMode(const QImage& picture, ColourMode mode)
{
	switch (mode) {
	case ColourMode::Colour:
		return picture.convertToFormat(QImage::Format_RGB32);
	case ColourMode::Grey:
		return picture.convertToFormat(QImage::Format_Grayscale8);
	case ColourMode::BlackWhite:
		break;
	}
	const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
	const int threshold = otsuThreshold(grey);
	QImage mono(grey.size(), QImage::Format_Mono);
	mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
	for (int y = 0; y < grey.height(); ++y) {
		const uchar* in = grey.constScanLine(y);
		uchar* out = mono.scanLine(y);
		// A new QImage holds undefined memory and the loop below only sets bits, so black pixels
		// and the row padding must be cleared first.
		std::fill(out, out + mono.bytesPerLine(), uchar(0));
		// Format_Mono stores the leftmost pixel in the highest bit: x = 10 goes to byte 1, mask
		// 0x20.
		for (int x = 0; x < grey.width(); ++x)
			if (in[x] > threshold)
				out[x >> 3] = uchar(out[x >> 3] | (0x80 >> (x & 7)));
	}
	return mono;
}

std::optional<double> estimateSkew(const QImage& picture)
{
	if (picture.isNull())
		return std::nullopt;
	// Scaling with the aspect ratio kept leaves angles unchanged, so the result holds for the full
	// picture.
	QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
	if (std::max(grey.width(), grey.height()) > kSkewWorkSide)
		grey = grey.scaled(kSkewWorkSide, kSkewWorkSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);

	// Text lines and paper edges give rows of strong vertical change; at the right angle their
	// projections pile up into sharp peaks.
	std::vector<EdgePoint> points;
	const float cx = float(grey.width()) / 2, cy = float(grey.height()) / 2;
	for (int y = 1; y + 1 < grey.height(); ++y) {
		const uchar* above = grey.constScanLine(y - 1);
		const uchar* below = grey.constScanLine(y + 1);
		for (int x = 0; x < grey.width(); ++x)
			if (std::abs(int(below[x]) - int(above[x])) > kEdgeStep)
				points.push_back({float(x) - cx, float(y) - cy});
	}
	if (points.size() < std::size_t(kMinEdgePixels))
		return std::nullopt;

	// The half diagonal is the farthest any point can project: 1200x900 gives 750, so span is 752
	// and there are 1505 bins. The extra 2 leaves room for rounding.
	const int span = int(std::ceil(std::hypot(cx, cy))) + 2;
	std::vector<int> bins(std::size_t(2 * span + 1));
	const auto bestIn = [&](double from, double to, double step) {
		double best = from, bestScore = -1;
		// The half step of slack keeps the last angle in the search when repeated addition drifts
		// slightly past the end.
		for (double a = from; a <= to + step / 2; a += step) {
			const double score = projectionScore(points, a, span, bins);
			if (score > bestScore) {
				bestScore = score;
				best = a;
			}
		}
		return best;
	};
	// Two passes save work: 81 coarse angles, then 21 fine ones around the winner, against 801 for
	// the whole range at 0.05. A coarse result of 3.5 is refined between 3.0 and 4.0.
	const double coarse = bestIn(-kMaxSkew, kMaxSkew, 0.5);
	return bestIn(coarse - 0.5, coarse + 0.5, 0.05);
}

QImage straighten(const QImage& picture, double degrees)
{
	const QImage source = picture.convertToFormat(QImage::Format_RGB32);
	QImage out(source.size(), QImage::Format_RGB32);
	out.fill(borderColour(source));
	QPainter painter(&out);
	painter.setRenderHint(QPainter::SmoothPixmapTransform);
	// The painter applies these to the picture in reverse order: centre to the origin, turn, then
	// back. Without the shifts it would turn about the top left corner. Positive angles are
	// clockwise in Qt, so the minus undoes a clockwise skew.
	painter.translate(source.width() / 2.0, source.height() / 2.0);
	painter.rotate(-degrees);
	painter.translate(-source.width() / 2.0, -source.height() / 2.0);
	painter.drawImage(0, 0, source);
	return out;
}

QRect documentBounds(const QImage& picture)
{
	if (picture.isNull())
		return {};
	QImage small = picture.convertToFormat(QImage::Format_RGB32);
	// Detection runs on a copy at most 400 pixels wide; scale is kept to bring the bounds back to
	// full size.
	const double scale = small.width() > 400 ? 400.0 / small.width() : 1.0;
	if (scale < 1.0)
		small = small.scaledToWidth(400, Qt::SmoothTransformation);
	const QRgb background = borderColour(small);
	constexpr int kDistinct = 48;
	std::vector<int> rowHits(std::size_t(small.height())), colHits(std::size_t(small.width()));
	for (int y = 0; y < small.height(); ++y) {
		const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
		for (int x = 0; x < small.width(); ++x) {
			const QRgb p = row[x];
			// The largest channel difference decides, so a change in one colour alone is enough to
			// stand out.
			const int d = std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
				std::abs(qBlue(p) - qBlue(background))});
			if (d > kDistinct) {
				++rowHits[std::size_t(y)];
				++colHits[std::size_t(x)];
			}
		}
	}
	// A row or column belongs to the document when a few percent of it differs from the
	// background; single specks do not count.
	const auto span = [](const std::vector<int>& hits, int length) -> std::pair<int, int> {
		// In a row of 400 pixels 12 must differ; the floor of 2 keeps one speck from counting in a
		// small picture.
		const int need = std::max(2, length * 3 / 100);
		int first = -1, last = -1;
		// Only the outermost rows or columns matter, so blank gaps inside the document stay within
		// the bounds.
		for (int i = 0; i < int(hits.size()); ++i)
			if (hits[std::size_t(i)] >= need) {
				if (first < 0)
					first = i;
				last = i;
			}
		return {first, last};
	};
	// Row hits are counted across the width and column hits down the height, hence the crossed
	// lengths.
	const auto [top, bottom] = span(rowHits, small.width());
	const auto [left, right] = span(colHits, small.height());
	if (top < 0 || left < 0)
		return picture.rect();
	// Rounds outwards so that no edge is cut off. At scale 0.25, columns 10 to 389 become 40 to
	// 1559; the minus one is there because QRect corners are inclusive. The intersection trims
	// what rounding pushes past the picture.
	const QRect bounds(QPoint(int(std::floor(left / scale)), int(std::floor(top / scale))),
		QPoint(int(std::ceil((right + 1) / scale)) - 1, int(std::ceil((bottom + 1) / scale)) - 1));
	return bounds.intersected(picture.rect());
}

QImage rotated(const QImage& picture, int degrees)
{
	// The remainder keeps the sign of degrees in C++, so 360 is added before the second one: -90
	// becomes 270.
	const int normal = ((degrees % 360) + 360) % 360;
	if (normal == 0)
		return picture;
	return picture.transformed(QTransform().rotate(normal), Qt::SmoothTransformation);
}

QSize rotatedSize(QSize size, int degrees)
{
	const int normal = ((degrees % 360) + 360) % 360;
	if (normal % 180 == 0)
		return size;
	if (normal % 90 == 0)
		return size.transposed();
	// As the image transformation sizes its result: the bounding box of the turned corners.
	const QTransform turn = QImage::trueMatrix(QTransform().rotate(normal), size.width(), size.height());
	return turn.map(QPolygonF(QRectF(QPointF(0, 0), QSizeF(size)))).boundingRect().toAlignedRect().size();
}

std::optional<FileKind> fileKindFor(const QString& path)
{
	// Only the text after the last dot counts, and the file's content is not looked at.
	const QString suffix = QFileInfo(path).suffix().toLower();
	if (suffix == u"jpg" || suffix == u"jpeg")
		return FileKind::Jpeg;
	if (suffix == u"tif" || suffix == u"tiff")
		return FileKind::Tiff;
	if (suffix == u"png")
		return FileKind::Png;
	if (suffix == u"bmp")
		return FileKind::Bmp;
	return std::nullopt;
}

Outcome<QByteArray> encodePicture(const QImage& picture, FileKind kind, int jpegQuality)
{
	QByteArray bytes;
	QBuffer buffer(&bytes);
	buffer.open(QIODevice::WriteOnly);
	const char* format = "jpeg";
	switch (kind) {
	case FileKind::Jpeg: format = "jpeg"; break;
	case FileKind::Tiff: format = "tiff"; break;
	case FileKind::Png: format = "png"; break;
	case FileKind::Bmp: format = "bmp"; break;
	}
	QImageWriter writer(&buffer, format);
	if (kind == FileKind::Jpeg)
		writer.setQuality(jpegQuality);
	if (kind == FileKind::Tiff)
		writer.setCompression(1); // LZW
	if (!writer.write(picture))
		return Outcome<QByteArray>::failure(Fault::Failed,
			QCoreApplication::translate("standin", "The picture could not be encoded as %1: %2").arg(QString::fromLatin1(format), writer.errorString()));
	return Outcome<QByteArray>::of(bytes);
}

Status writePicture(const QImage& picture, const QString& path, int jpegQuality)
{
	const auto kind = fileKindFor(path);
	if (!kind)
		return Status::failure(Fault::InvalidArgument,
			QCoreApplication::translate("standin", "The file type of %1 is not supported (use .jpg, .tif, .png or .bmp)").arg(path));
	// Encoded fully in memory before the folder or file is touched.
	const auto encoded = encodePicture(picture, *kind, jpegQuality);
	if (!encoded.ok())
		return encoded.status;
	const QFileInfo info(path);
	if (!info.absoluteDir().exists())
		return Status::failure(Fault::NotFound, QCoreApplication::translate("standin", "The folder %1 does not exist").arg(info.absolutePath()));
	// QSaveFile writes to a temporary file and replaces the target in commit(). Any earlier return
	// drops the temporary one, so the old file survives a short or failed write.
	QSaveFile file(path);
	if (!file.open(QIODevice::WriteOnly) || file.write(encoded.value) != encoded.value.size() || !file.commit())
		return Status::failure(Fault::AccessDenied, QCoreApplication::translate("standin", "Cannot write %1: %2").arg(path, file.errorString()));
	return Status::success();
}

Outcome<QImage> readPicture(const QString& path, const QString& shownName)
{
	// A folder at this path is reported as NotFound too. Messages name shownName rather than the
	// path.
	if (!QFileInfo(path).isFile())
		return Outcome<QImage>::failure(Fault::NotFound, QCoreApplication::translate("standin", "The file %1 does not exist").arg(shownName));
	QImageReader reader(path);
	// Applies the orientation stored in the file's metadata, so photos come out upright; it has to
	// be set before read().
	reader.setAutoTransform(true);
	QImage picture = reader.read();
	if (picture.isNull())
		return Outcome<QImage>::failure(Fault::Failed,
			QCoreApplication::translate("standin", "The file %1 is not a readable picture: %2").arg(shownName, reader.errorString()));
	return Outcome<QImage>::of(std::move(picture));
}

} // namespace standin
