#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>

BoxWatcher::BoxWatcher(std::function<std::size_t()> callCount, int closeAfterMs)
	: callCount_(std::move(callCount)), closeAfterMs_(closeAfterMs)
{
	timer_.setInterval(5);
	connect(&timer_, &QTimer::timeout, this, &BoxWatcher::poll);
	timer_.start();
}

BoxWatcher::~BoxWatcher() = default;

std::vector<QString> BoxWatcher::texts() const
{
	std::vector<QString> out;
	for (const SeenBox& b : boxes)
		out.push_back(b.text);
	return out;
}

void BoxWatcher::poll()
{
	auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
	if (!box || !box->isVisible())
		return;
	if (box != current_) {
		current_ = box;
		openFor_.start();
		const auto buttons = box->buttons();
		boxes.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(buttons.size()),
		                 box->button(QMessageBox::Ok) != nullptr, callCount_ ? callCount_() : 0,
		                 (box->frameGeometry().center() - box->screen()->geometry().center()).manhattanLength() <= 4});
	}
	if (openFor_.elapsed() >= closeAfterMs_) {
		current_ = nullptr;
		box->done(QMessageBox::Ok);
	}
}
