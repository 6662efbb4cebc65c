#include "LiveView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace standin {

LiveView::LiveView(QWidget* parent) : QWidget(parent)
{
	setAttribute(Qt::WA_OpaquePaintEvent);
	setMinimumSize(64, 48);
}

void LiveView::setFrame(const QImage& frame)
{
	frame_ = frame;
	update();
}

void LiveView::clearFrame()
{
	frame_ = QImage();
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

QRect LiveView::pictureArea() const
{
	if (frame_.isNull() || !pictureVisible_)
		return {};
	QSize shown = frame_.size();
	if (fit_)
		shown = frame_.size().scaled(size(), Qt::KeepAspectRatio);
	return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QPoint LiveView::toPicture(const QPoint& widgetPoint) const
{
	const QRect area = pictureArea();
	if (area.isEmpty())
		return {};
	const double sx = double(frame_.width()) / area.width(), sy = double(frame_.height()) / area.height();
	const int x = std::clamp(int((widgetPoint.x() - area.left()) * sx), 0, frame_.width());
	const int y = std::clamp(int((widgetPoint.y() - area.top()) * sy), 0, frame_.height());
	return {x, y};
}

void LiveView::paintEvent(QPaintEvent*)
{
	QPainter p(this);
	p.fillRect(rect(), QColor(40, 40, 44));
	const QRect area = pictureArea();
	if (area.isEmpty()) {
		p.setPen(QColor(150, 150, 156));
		p.drawText(rect(), Qt::AlignCenter, frame_.isNull() ? tr("No live picture") : tr("Picture hidden"));
		return;
	}
	p.setRenderHint(QPainter::SmoothPixmapTransform, fit_);
	p.drawImage(area, frame_);
	if (framing_ && !selection_.isEmpty()) {
		const double sx = double(area.width()) / frame_.width(), sy = double(area.height()) / frame_.height();
		const QRectF shown(area.left() + selection_.left() * sx, area.top() + selection_.top() * sy,
			selection_.width() * sx, selection_.height() * sy);
		p.setPen(QPen(QColor(0, 200, 255), 2, Qt::DashLine));
		p.setBrush(QColor(0, 200, 255, 40));
		p.drawRect(shown);
	}
	Q_EMIT framePainted();
}

void LiveView::mousePressEvent(QMouseEvent* event)
{
	if (!framing_ || event->button() != Qt::LeftButton || pictureArea().isEmpty())
		return;
	dragging_ = true;
	dragStart_ = toPicture(event->position().toPoint());
	selection_ = QRect(dragStart_, QSize());
	update();
}

void LiveView::mouseMoveEvent(QMouseEvent* event)
{
	if (!dragging_)
		return;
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
