#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

namespace standin {

// Shows the live picture, fitted to the area or at its own size, and lets the user drag a
// selection frame over it while framing is on. The selection is kept in picture pixels.
class LiveView final : public QWidget {
	Q_OBJECT
public:
	explicit LiveView(QWidget* parent = nullptr);

	void setFrame(const QImage& frame);
	void clearFrame();
	void setFitToArea(bool fit);
	bool fitToArea() const { return fit_; }
	void setPictureVisible(bool visible);
	bool pictureVisible() const { return pictureVisible_; }
	void setFraming(bool on);
	QRect selection() const { return selection_; }
	void setSelection(const QRect& selection);

	// Where the picture lies in the widget; empty when nothing is shown.
	QRect pictureArea() const;

	QSize sizeHint() const override { return {640, 480}; }

Q_SIGNALS:
	// A frame has been painted on screen.
	void framePainted();
	void selectionChanged(const QRect& selection);

protected:
	void paintEvent(QPaintEvent* event) override;
	void mousePressEvent(QMouseEvent* event) override;
	void mouseMoveEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;

private:
	QPoint toPicture(const QPoint& widgetPoint) const;

	QImage frame_;
	bool fit_ = true;
	bool pictureVisible_ = true;
	bool framing_ = false;
	bool dragging_ = false;
	QPoint dragStart_;
	QRect selection_;
};

} // namespace standin
