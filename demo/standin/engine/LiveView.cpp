/*
 * Paints the newest camera frame centred in the widget and lays the selection, labels and notices
 * over it. Setters store state and ask for a repaint, and paintEvent() reads that state back, so
 * nothing is drawn outside it. pictureArea() is the one place that decides where the picture lies;
 * drawing and mouse handling both go through it, which keeps the dragged frame under the cursor.
 * Notices carry a timestamp from clock_, and fade_ ticks only while some are left.
 */
#include "LiveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace standin {
namespace {

// The fade takes the last part of kNoticeMs: full opacity up to 3000 ms, then down to nothing at
// 4000 ms.
constexpr int kFadeMs = 1000;
constexpr int kMostNotices = 3;

} // namespace

LiveView::LiveView(QWidget* parent) : QWidget(parent)
{
	// Qt no longer clears the background, so paintEvent() has to cover every pixel itself, either
	// with a full fill or with bars plus picture.
	setAttribute(Qt::WA_OpaquePaintEvent);
	setMinimumSize(64, 48);
	clock_.start();
	// One tick every 100 ms gives about ten opacity steps over the fade.
	fade_.setInterval(100);
	connect(&fade_, &QTimer::timeout, this, [this] {
		expireNotices();
		update();
	});
}

void LiveView::setFrame(QSize pictureSize, const QImage& shown, qint64 arrivedNs)
{
	// A null image counts as no picture whatever size came with it, and then the message is kept.
	pictureSize_ = shown.isNull() ? QSize() : pictureSize;
	shown_ = shown;
	arrivedNs_ = arrivedNs;
	if (!pictureSize_.isEmpty())
		message_.clear();
	update();
}

void LiveView::clearFrame()
{
	pictureSize_ = QSize();
	shown_ = QImage();
	arrivedNs_ = 0;
	update();
}

void LiveView::setFitToArea(bool fit)
{
	fit_ = fit;
	update();
}

void LiveView::setPictureVisible(bool visible)
{
	pictureVisible_ = visible;
	update();
}

void LiveView::setFraming(bool on)
{
	framing_ = on;
	// Switching framing during a drag abandons the drag; the selection stays as last drawn and no
	// signal goes out.
	dragging_ = false;
	setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
	update();
}

void LiveView::setSelection(const QRect& selection)
{
	selection_ = selection.normalized();
	update();
	Q_EMIT selectionChanged(selection_);
}

void LiveView::setCamera(const QString& name, bool simulated, bool live)
{
	camera_ = name;
	simulated_ = simulated;
	live_ = live;
	update();
}

QString LiveView::cameraText() const
{
	if (camera_.isEmpty())
		return {};
	return live_ ? camera_ : tr("%1 (stopped)").arg(camera_);
}

void LiveView::setMessage(const QString& message)
{
	message_ = message;
	update();
}

void LiveView::showNotice(const QString& text)
{
	notices_.append({text, clock_.elapsed()});
	while (notices_.size() > kMostNotices)
		notices_.removeFirst();
	fade_.start();
	update();
}

QStringList LiveView::notices() const
{
	QStringList texts;
	// Ages are checked here too, because an expired notice can stay in the list until the next
	// tick.
	for (const Notice& n : notices_)
		if (clock_.elapsed() - n.shownAt < kNoticeMs)
			texts.append(n.text);
	return texts;
}

void LiveView::expireNotices()
{
	const qint64 now = clock_.elapsed();
	notices_.removeIf([now](const Notice& n) { return now - n.shownAt >= kNoticeMs; });
	if (notices_.isEmpty())
		fade_.stop();
}

QRect LiveView::pictureArea() const
{
	if (pictureSize_.isEmpty() || !pictureVisible_)
		return {};
	// A 1280x720 picture fitted into 640x480 becomes 640x360 at (0, 60). Unfitted, a picture
	// larger than the widget gets a negative offset, so its middle is what shows.
	QSize shown = pictureSize_;
	if (fit_)
		shown = pictureSize_.scaled(size(), Qt::KeepAspectRatio);
	return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QPoint LiveView::toPicture(const QPoint& widgetPoint) const
{
	const QRect area = pictureArea();
	if (area.isEmpty())
		return {};
	// With that same layout the scale is 2, so widget point (320, 240) maps to (640, 360). The
	// clamp stops a drag that leaves the picture at its edge.
	const double sx = double(pictureSize_.width()) / area.width(), sy = double(pictureSize_.height()) / area.height();
	const int x = std::clamp(int((widgetPoint.x() - area.left()) * sx), 0, pictureSize_.width());
	const int y = std::clamp(int((widgetPoint.y() - area.top()) * sy), 0, pictureSize_.height());
	return {x, y};
}

void LiveView::paintEvent(QPaintEvent*)
{
	QPainter p(this);
	const QRect area = pictureArea();
	if (area.isEmpty()) {
		p.fillRect(rect(), QColor(40, 40, 44));
		p.setPen(QColor(150, 150, 156));
		// A set message wins; otherwise the text tells a missing picture from one that is switched
		// off.
		const QString text = !message_.isEmpty() ? message_ : pictureSize_.isEmpty() ? tr("No live picture") : tr("Picture hidden");
		p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, text);
		paintOverlay(p);
		return;
	}
	// Only the bars around the picture need filling; the picture covers the rest.
	const QRegion bars = QRegion(rect()) - QRegion(area);
	for (const QRect& r : bars)
		p.fillRect(r, QColor(40, 40, 44));
	if (shown_.size() == area.size()) {
		p.drawImage(area.topLeft(), shown_); // cut to size off the window's thread
	} else {
		// The view changed size since: stretched until the next frame comes cut to the new one.
		p.setRenderHint(QPainter::SmoothPixmapTransform);
		p.drawImage(area, shown_);
	}
	if (framing_ && !selection_.isEmpty()) {
		// The reverse of toPicture(): the selection is in picture pixels and has to follow the
		// drawn size.
		const double sx = double(area.width()) / pictureSize_.width(), sy = double(area.height()) / pictureSize_.height();
		const QRectF shown(area.left() + selection_.left() * sx, area.top() + selection_.top() * sy,
			selection_.width() * sx, selection_.height() * sy);
		p.setPen(QPen(QColor(0, 200, 255), 2, Qt::DashLine));
		p.setBrush(QColor(0, 200, 255, 40));
		p.drawRect(shown);
	}
	paintOverlay(p);
	// Repaints for notices or a changed selection emit this as well, so it does not count new
	// frames.
	Q_EMIT framePainted();
}

void LiveView::paintOverlay(QPainter& p)
{
	p.save();
	p.setRenderHint(QPainter::Antialiasing);
	const QFontMetrics metrics(font());
	const int pad = 6, line = metrics.height() + 2 * pad;
	const auto label = [&](const QRect& box, const QString& text, const QColor& background, const QColor& colour) {
		QPainterPath path;
		path.addRoundedRect(box, 4, 4);
		p.fillPath(path, background);
		p.setPen(colour);
		p.drawText(box, Qt::AlignCenter, text);
	};
	const QString cameraLine = cameraText();
	if (!cameraLine.isEmpty()) {
		const QString text = metrics.elidedText(cameraLine, Qt::ElideRight, width() / 2);
		label(QRect(8, 8, metrics.horizontalAdvance(text) + 2 * pad, line), text, QColor(0, 0, 0, 150), Qt::white);
	}
	if (simulatedMark()) {
		const QString text = tr("Simulated camera");
		const int w = metrics.horizontalAdvance(text) + 2 * pad;
		label(QRect(width() - w - 8, 8, w, line), text, QColor(200, 120, 0, 220), Qt::white);
	}
	const qint64 now = clock_.elapsed();
	int bottom = height() - 8;
	// Walks from newest to oldest, so the latest notice sits lowest and older ones stack upwards.
	for (auto it = notices_.crbegin(); it != notices_.crend(); ++it) {
		const qint64 age = now - it->shownAt;
		if (age >= kNoticeMs)
			continue;
		// At an age of 3500 ms this gives 500 / 1000, half opacity.
		const double opacity = age < kNoticeMs - kFadeMs ? 1.0 : double(kNoticeMs - age) / kFadeMs;
		const QString text = metrics.elidedText(it->text, Qt::ElideMiddle, width() - 32);
		const int w = metrics.horizontalAdvance(text) + 2 * pad;
		p.setOpacity(opacity);
		label(QRect((width() - w) / 2, bottom - line, w, line), text, QColor(20, 20, 24, 200), Qt::white);
		bottom -= line + 4;
	}
	p.restore();
}

void LiveView::mousePressEvent(QMouseEvent* event)
{
	if (!framing_ || event->button() != Qt::LeftButton || pictureArea().isEmpty())
		return;
	dragging_ = true;
	dragStart_ = toPicture(event->position().toPoint());
	// A default QSize is invalid, so the selection is empty and the old frame disappears as soon
	// as the button goes down.
	selection_ = QRect(dragStart_, QSize());
	update();
}

void LiveView::mouseMoveEvent(QMouseEvent* event)
{
	if (!dragging_)
		return;
	// Written directly rather than through setSelection(), so listeners hear of the selection on
	// release and not on every move.
	selection_ = QRect(dragStart_, toPicture(event->position().toPoint())).normalized();
	update();
}

void LiveView::mouseReleaseEvent(QMouseEvent* event)
{
	if (!dragging_ || event->button() != Qt::LeftButton)
		return;
	dragging_ = false;
	setSelection(QRect(dragStart_, toPicture(event->position().toPoint())));
}

} // namespace standin
