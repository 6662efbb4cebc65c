// The window as an X server shows it: the control area and the panel measured from the
// pixels, each button's edges found in the picture, all compared with the form's layout.
#include "Main.h"
#include "RecordingControl.h"
#include "Startup.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

const QColor kMarker(255, 0, 255);

// Bounding box of the pixels of colour c inside area.
QRect boxOf(const QImage& image, const QColor& c, const QRect& area)
{
	int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
	for (int y = area.top(); y <= area.bottom(); ++y)
		for (int x = area.left(); x <= area.right(); ++x)
			if (image.pixelColor(x, y) == c) {
				left = std::min(left, x);
				right = std::max(right, x);
				top = std::min(top, y);
				bottom = std::max(bottom, y);
			}
	return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Bounding box of the pixels that differ from the background in area.
QRect boxOfNot(const QImage& image, const QColor& background, const QRect& area)
{
	int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
	for (int y = area.top(); y <= area.bottom(); ++y)
		for (int x = area.left(); x <= area.right(); ++x)
			if (image.pixelColor(x, y) != background) {
				left = std::min(left, x);
				right = std::max(right, x);
				top = std::min(top, y);
				bottom = std::max(bottom, y);
			}
	return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

struct Shot {
	QImage image;
	QPoint origin; // the window's client origin in the picture
};

Shot grab(TForm1& form)
{
	QTest::qWait(300);
	QCoreApplication::processEvents();
	const QPixmap screen = form.screen()->grabWindow(0);
	return {screen.toImage().convertToFormat(QImage::Format_RGB32), form.mapToGlobal(QPoint(0, 0))};
}

} // namespace

TEST(Screenshot, WindowMatchesTheFormsGeometry)
{
	RecordingControlState()->reset();
	auto form = CreateMainForm();
	ASSERT_TRUE(form);
	// The recording control draws nothing; mark its area so it can be found in the picture.
	QPalette marked = form->mcrstr1->palette();
	marked.setColor(QPalette::Window, kMarker);
	form->mcrstr1->setPalette(marked);
	form->mcrstr1->setAutoFillBackground(true);
	form->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));

	Shot shot = grab(*form);
	ASSERT_FALSE(shot.image.isNull());
	EXPECT_TRUE(shot.image.save(QStringLiteral(SCREENSHOT_FILE)));
	const QRect window(shot.origin, form->size());
	std::printf("window: origin %d,%d client %dx%d frame %dx%d at %d,%d\n", shot.origin.x(), shot.origin.y(),
	            form->width(), form->height(), form->frameGeometry().width(), form->frameGeometry().height(),
	            form->frameGeometry().x(), form->frameGeometry().y());

	const QRect control = boxOf(shot.image, kMarker, window).translated(-shot.origin);
	std::printf("control area (measured): %d,%d %dx%d\n", control.x(), control.y(), control.width(), control.height());
	EXPECT_EQ(control, QRect(201, 0, 711, 668));
	const int panelWidth = control.left();
	std::printf("panel width (measured): %d\n", panelWidth);
	EXPECT_EQ(panelWidth, 201);

	// Each button found in the picture: the box of non-background pixels within its
	// place on the form, two pixels of slack left and right.
	const QColor panelBackground = shot.image.pixelColor(shot.origin + QPoint(5, 300));
	std::printf("%-10s %-22s %-22s\n", "button", "form (x,y w*h)", "measured");
	int worst = 0;
	for (QAbstractButton* b : form->pnl1->findChildren<QAbstractButton*>()) {
		const QRect placed = b->geometry();
		const QRect area = QRect(placed.left() - 2, placed.top(), placed.width() + 4, placed.height())
		                       .translated(shot.origin);
		const QRect found = boxOfNot(shot.image, panelBackground, area).translated(-shot.origin);
		std::printf("%-10s %3d,%3d %3dx%-3d        %3d,%3d %3dx%-3d\n", qPrintable(b->objectName()), placed.x(),
		            placed.y(), placed.width(), placed.height(), found.x(), found.y(), found.width(),
		            found.height());
		SCOPED_TRACE(b->objectName().toStdString());
		ASSERT_FALSE(found.isNull());
		// A check box paints its box and caption from the left; it need not reach its right edge.
		const bool checkBox = b->inherits("QCheckBox");
		const int off = checkBox ? std::abs(found.left() - placed.left())
		                         : std::max(std::abs(found.left() - placed.left()),
		                                    std::abs(found.right() - placed.right()));
		worst = std::max(worst, off);
		EXPECT_LE(off, 2);
	}
	std::printf("largest edge offset of a button: %d px\n", worst);

	// Widened, the control takes all the new width; the panel keeps its 201 pixels.
	form->resize(1000, 700);
	shot = grab(*form);
	const QRect wide = boxOf(shot.image, kMarker, QRect(shot.origin, form->size())).translated(-shot.origin);
	std::printf("widened to %dx%d: control area %d,%d %dx%d\n", form->width(), form->height(), wide.x(), wide.y(),
	            wide.width(), wide.height());
	EXPECT_EQ(wide, QRect(201, 0, 799, 700));
}
