#include "TesselEngine.h"

#include "Barcode.h"
#include "Documents.h"
#include "DrivePath.h"
#include "PictureOps.h"
#include "Selection.h"
#include "SettingsDialog.h"
#include "Uploader.h"

#include <QDir>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace standin {
namespace {

constexpr int kMinSide = 16, kMaxSide = 8192;

Status invalid(const QString& text)
{
	return Status::failure(Fault::InvalidArgument, text);
}

// Resolves a drive name and makes sure the emulated drive itself exists, as a real C: would.
Outcome<QString> localPath(const QString& name)
{
	auto resolved = resolveDrivePath(name);
	if (resolved.ok() && name.size() >= 2 && name[1] == u':')
		QDir().mkpath(driveRoot());
	return resolved;
}

} // namespace

TesselEngine::TesselEngine(std::vector<std::unique_ptr<FrameSource>> sources)
	: sources_(std::move(sources)), view_(new LiveView)
{
	for (std::size_t i = 0; i < sources_.size(); ++i)
		connect(sources_[i].get(), &FrameSource::frameReady, this, [this, i](const QImage& frame) { onFrame(i, frame); });
	dialogRunner_ = [](SettingsDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

TesselEngine::~TesselEngine()
{
	StopPreview();
	delete view_.data(); // unless the host's window already took it down
}

void TesselEngine::onFrame(std::size_t source, const QImage& frame)
{
	if (std::ptrdiff_t(source) != active_)
		return;
	picture_ = rotation_ ? rotated(frame, rotation_) : frame;
	if (view_)
		view_->setFrame(picture_);
	if (autoCapture_ && trigger_.feed(picture_))
		takeAutoPicture();
}

void TesselEngine::takeAutoPicture()
{
	const QString folder = driveRoot() + QStringLiteral("/auto");
	QDir().mkpath(folder);
	const QString path = folder + QStringLiteral("/%1.jpg").arg(++autoCount_);
	const Status written = writePicture(toColourMode(picture_, ColourMode::Colour), path, jpegQuality_);
	if (written.ok())
		Q_EMIT autoCaptured(path);
	else
		Q_EMIT autoCaptureFailed(written.message);
}

Status TesselEngine::startSource(std::size_t index)
{
	if (active_ == std::ptrdiff_t(index) && sources_[index]->running())
		return Status::success();
	StopPreview();
	active_ = std::ptrdiff_t(index);
	QString reason;
	if (!sources_[index]->start(resolution_, &reason)) {
		active_ = -1;
		return Status::failure(Fault::Failed,
			QStringLiteral("The camera %1 could not be started: %2").arg(sources_[index]->name(), reason));
	}
	return Status::success();
}

Status TesselEngine::StopPreview()
{
	if (active_ >= 0)
		sources_[std::size_t(active_)]->stop();
	active_ = -1;
	return Status::success();
}

Outcome<int> TesselEngine::StartPreview(int camera)
{
	if (sources_.empty())
		return Outcome<int>::failure(Fault::NotFound, QStringLiteral("There is no camera"));
	if (camera < 0 || std::size_t(camera) >= sources_.size())
		return Outcome<int>::failure(Fault::NotFound,
			QStringLiteral("There is no camera %1; there are %2").arg(camera).arg(sources_.size()));
	const Status started = startSource((main_ + std::size_t(camera)) % sources_.size());
	if (!started.ok())
		return Outcome<int>::failure(started);
	return Outcome<int>::of(0);
}

Outcome<QString> TesselEngine::OpenCamera(const QString& camera)
{
	bool ok = false;
	const int index = camera.trimmed().toInt(&ok);
	if (!ok)
		return Outcome<QString>::failure(Fault::InvalidArgument, QStringLiteral("The camera number \"%1\" is not a number").arg(camera));
	const auto started = StartPreview(index);
	if (!started.ok())
		return Outcome<QString>::failure(started.status);
	return Outcome<QString>::of(sources_[std::size_t(active_)]->name());
}

Status TesselEngine::SwitchCamera(int)
{
	if (sources_.empty())
		return Status::failure(Fault::NotFound, QStringLiteral("There is no camera"));
	const bool wasRunning = active_ >= 0;
	main_ = (main_ + 1) % sources_.size();
	return wasRunning ? startSource(main_) : Status::success();
}

Status TesselEngine::ShowPic(int)
{
	view_->setPictureVisible(true);
	return Status::success();
}

Status TesselEngine::HidePic()
{
	view_->setPictureVisible(false);
	return Status::success();
}

Status TesselEngine::SetVideoSizeMode(int mode)
{
	if (mode != 0 && mode != 1)
		return invalid(QStringLiteral("The video size mode %1 is unknown (0 fits the area, 1 shows the native size)").arg(mode));
	view_->setFitToArea(mode == 0);
	return Status::success();
}

Outcome<QImage> TesselEngine::preparePicture(int colourMode, int deskew, int crop) const
{
	const auto mode = colourModeFrom(colourMode);
	if (!mode)
		return Outcome<QImage>::failure(Fault::InvalidArgument,
			QStringLiteral("The colour mode %1 is unknown (0 black and white, 1 grey, 2 colour)").arg(colourMode));
	if (picture_.isNull())
		return Outcome<QImage>::failure(Fault::NoPicture, QStringLiteral("There is no picture yet: start the live picture first"));
	QImage picture = picture_;
	if (captureMode_ == 1 && view_) {
		const QRect frame = view_->selection().intersected(picture.rect());
		if (!frame.isEmpty())
			picture = picture.copy(frame);
	}
	if (deskew) {
		const auto angle = estimateSkew(picture);
		if (angle && std::abs(*angle) >= 0.05)
			picture = straighten(picture, *angle);
	}
	if (crop)
		picture = picture.copy(documentBounds(picture));
	return Outcome<QImage>::of(toColourMode(picture, *mode));
}

Outcome<int> TesselEngine::SaveImage(int colourMode, const QString& file, int deskew, int crop, int)
{
	const auto path = localPath(file);
	if (!path.ok())
		return Outcome<int>::failure(path.status);
	if (!fileKindFor(path.value))
		return Outcome<int>::failure(Fault::InvalidArgument,
			QStringLiteral("The file type of %1 is not supported (use .jpg, .tif, .png or .bmp)").arg(file));
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const Status written = writePicture(picture.value, path.value, jpegQuality_);
	if (!written.ok())
		return Outcome<int>::failure(written);
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::SaveImageToBuffer(int colourMode, std::uint8_t* buffer, int bufferSize, int deskew, int crop, int)
{
	if (!buffer || bufferSize <= 0)
		return Outcome<int>::failure(Fault::InvalidArgument, QStringLiteral("No buffer was given"));
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	// Black and white goes out as 1-bit TIFF, the rest as JPEG: the same kinds the files get.
	const FileKind kind = colourMode == int(ColourMode::BlackWhite) ? FileKind::Tiff : FileKind::Jpeg;
	const auto encoded = encodePicture(picture.value, kind, jpegQuality_);
	if (!encoded.ok())
		return Outcome<int>::failure(encoded.status);
	if (encoded.value.size() > bufferSize)
		return Outcome<int>::failure(Fault::BufferTooSmall,
			QStringLiteral("The picture takes %1 bytes; the buffer holds %2").arg(encoded.value.size()).arg(bufferSize));
	std::memcpy(buffer, encoded.value.constData(), std::size_t(encoded.value.size()));
	return Outcome<int>::of(int(encoded.value.size()));
}

Status TesselEngine::SetJpegQuality(int quality)
{
	if (quality < 1 || quality > 100)
		return invalid(QStringLiteral("The JPEG quality %1 is outside 1 to 100").arg(quality));
	jpegQuality_ = quality;
	return Status::success();
}

Outcome<int> TesselEngine::SetResolution(int width, int height)
{
	if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide)
		return Outcome<int>::failure(Fault::InvalidArgument,
			QStringLiteral("The resolution %1x%2 is outside %3 to %4 pixels a side").arg(width).arg(height).arg(kMinSide).arg(kMaxSide));
	resolution_ = QSize(width, height);
	if (active_ >= 0) {
		const std::size_t index = std::size_t(active_);
		StopPreview();
		const Status restarted = startSource(index);
		if (!restarted.ok())
			return Outcome<int>::failure(restarted);
	}
	return Outcome<int>::of(0);
}

QString TesselEngine::GetResolution() const
{
	const QSize size = active_ >= 0 ? sources_[std::size_t(active_)]->resolution() : resolution_;
	return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

Status TesselEngine::Rotate(int degrees)
{
	rotation_ = ((rotation_ + degrees) % 360 + 360) % 360;
	if (!picture_.isNull()) {
		picture_ = rotated(picture_, degrees);
		view_->setFrame(picture_);
	}
	// A frame drawn on the unturned picture would cut the wrong part.
	view_->setSelection(QRect());
	return Status::success();
}

Status TesselEngine::SetCaptureMode(int mode)
{
	if (mode != 0 && mode != 1)
		return invalid(QStringLiteral("The capture mode %1 is unknown (0 whole picture, 1 selection frame)").arg(mode));
	captureMode_ = mode;
	view_->setFraming(mode == 1);
	return Status::success();
}

Status TesselEngine::SaveSelection(const QString& file)
{
	const auto path = localPath(file);
	if (!path.ok())
		return path.status;
	const QSize pictureSize = picture_.isNull() ? resolution_ : picture_.size();
	return saveSelectionFile({view_->selection(), pictureSize}, path.value);
}

Outcome<int> TesselEngine::LoadSelection(const QString& file)
{
	const auto path = localPath(file);
	if (!path.ok())
		return Outcome<int>::failure(path.status);
	const auto loaded = loadSelectionFile(path.value);
	if (!loaded.ok())
		return Outcome<int>::failure(loaded.status);
	const QSize pictureSize = picture_.isNull() ? resolution_ : picture_.size();
	view_->setSelection(scaleSelection(loaded.value, pictureSize));
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::DeskewImage(const QString& source, const QString& target)
{
	const auto from = localPath(source);
	const auto to = localPath(target);
	if (!from.ok() || !to.ok())
		return Outcome<int>::failure(from.ok() ? to.status : from.status);
	const auto picture = readPicture(from.value, source);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const auto angle = estimateSkew(picture.value);
	if (!angle)
		return Outcome<int>::of(-1); // nothing in the picture to measure the skew by
	const Status written = writePicture(straighten(picture.value, *angle), to.value, jpegQuality_);
	if (!written.ok())
		return Outcome<int>::failure(written);
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::MergePdf(const QString& pictures, const QString& pdf)
{
	QList<QImage> pages;
	for (const QString& name : pictures.split(u';', Qt::SkipEmptyParts)) {
		const QString trimmed = name.trimmed();
		if (trimmed.isEmpty())
			continue;
		const auto path = localPath(trimmed);
		if (!path.ok())
			return Outcome<int>::failure(path.status);
		auto picture = readPicture(path.value, trimmed);
		if (!picture.ok())
			return Outcome<int>::failure(picture.status);
		pages.append(std::move(picture.value));
	}
	const auto target = localPath(pdf);
	if (!target.ok())
		return Outcome<int>::failure(target.status);
	const Status written = writePdf(pages, target.value);
	if (!written.ok())
		return Outcome<int>::failure(written);
	return Outcome<int>::of(0);
}

Status TesselEngine::MergeIdCard(const QString& front, const QString& back, const QString& target)
{
	const auto frontPath = localPath(front);
	const auto backPath = localPath(back);
	const auto targetPath = localPath(target);
	for (const auto* p : {&frontPath, &backPath, &targetPath})
		if (!p->ok())
			return p->status;
	const auto a = readPicture(frontPath.value, front);
	if (!a.ok())
		return a.status;
	const auto b = readPicture(backPath.value, back);
	if (!b.ok())
		return b.status;
	return writePicture(joinCardSides(a.value, b.value), targetPath.value, jpegQuality_);
}

Outcome<QString> TesselEngine::GetBarcode()
{
	if (picture_.isNull())
		return Outcome<QString>::failure(Fault::NoPicture, QStringLiteral("There is no picture yet: start the live picture first"));
	QImage picture = picture_;
	if (captureMode_ == 1 && !view_->selection().intersected(picture.rect()).isEmpty())
		picture = picture.copy(view_->selection().intersected(picture.rect()));
	const QString text = decodeBarcode(picture);
	if (text.isEmpty())
		return Outcome<QString>::failure(Fault::NotFound, QStringLiteral("No barcode was found in the picture"));
	return Outcome<QString>::of(text);
}

Outcome<int> TesselEngine::AutoCapture()
{
	autoCapture_ = !autoCapture_;
	trigger_.reset();
	return Outcome<int>::of(autoCapture_ ? 1 : 0);
}

Status TesselEngine::ShowSetting()
{
	SettingsDialog dialog(active_ >= 0 ? sources_[std::size_t(active_)]->resolution() : resolution_, jpegQuality_, view_);
	if (!dialogRunner_(dialog))
		return Status::success();
	const Status quality = SetJpegQuality(dialog.jpegQuality());
	if (!quality.ok())
		return quality;
	const QSize size = dialog.resolution();
	return SetResolution(size.width(), size.height()).status;
}

QString TesselEngine::GetControlVersion() const
{
	return QStringLiteral("1.0.0.1 (stand-in)");
}

Outcome<int> TesselEngine::UploadImage(int colourMode, int deskew, int crop, int, const QString& page, const QString& cookie)
{
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const auto encoded = encodePicture(picture.value, FileKind::Jpeg, jpegQuality_);
	if (!encoded.ok())
		return Outcome<int>::failure(encoded.status);
	return uploadPicture(encoded.value, page, cookie, uploadTimeoutMs_);
}

} // namespace standin
