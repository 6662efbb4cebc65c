#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>

BoxWatcher::BoxWatcher(std::function<std::size_t()> callCount) : callCount_(std::move(callCount))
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
	const auto buttons = box->buttons();
	boxes.push_back({box->windowTitle(), box->text(), box->icon(), static_cast<int>(buttons.size()),
	                 box->button(QMessageBox::Ok) != nullptr, callCount_ ? callCount_() : 0});
	box->done(QMessageBox::Ok);
}
