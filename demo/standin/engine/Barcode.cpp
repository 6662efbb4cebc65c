#include "Barcode.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

namespace standin {

QString decodeBarcode(const QImage& picture)
{
	if (picture.isNull())
		return {};
	const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
	const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
		int(grey.bytesPerLine()));
	ZXing::DecodeHints hints;
	hints.setTryHarder(true);
	hints.setTryRotate(true);
	const ZXing::Result result = ZXing::ReadBarcode(view, hints);
	if (!result.isValid())
		return {};
	return QString::fromStdString(result.text());
}

QImage renderCode128(const QString& text, int width, int height)
{
	ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::Code128);
	writer.setMargin(10);
	const ZXing::BitMatrix bits = writer.encode(text.toStdString(), width, height);
	QImage out(bits.width(), bits.height(), QImage::Format_Grayscale8);
	for (int y = 0; y < bits.height(); ++y) {
		uchar* row = out.scanLine(y);
		for (int x = 0; x < bits.width(); ++x)
			row[x] = bits.get(x, y) ? 0 : 255;
	}
	return out;
}

} // namespace standin
