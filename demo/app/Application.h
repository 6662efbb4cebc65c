#pragma once
// The application object's services to the window: its title, the simple message box,
// and the one place where a handler's error is shown.

#include <QObject>
#include <QString>

#include <exception>
#include <utility>

namespace Application {

QString Title();
void setTitle(const QString& title);

// A modal box with text, one OK button and no icon, captioned with the title and centred
// on the screen; returns when the user closes it.
void ShowMessage(const QString& text);

// The error box: the message (a full stop added when it lacks one), the title as caption,
// the error icon. A timer's tick does not run again while its own error box is open, so a
// failing burst shows one box at a time; other timers and boxes go on.
void ShowException(const QString& message);

// Shows the error held by error in the error box.
void HandleException(std::exception_ptr error);

// The text the error box shows for message.
QString ErrorBoxText(const QString& message);

// Runs one handler; any error it leaves goes to the error box and the event loop goes on.
template <class F>
void Guarded(F&& handler) noexcept
{
	try {
		std::forward<F>(handler)();
	} catch (...) {
		HandleException(std::current_exception());
	}
}

// Connects signal of sender to a handler of the form, through the guard. The handler
// receives the sender, as every form handler does.
template <class Sender, class Signal, class Form>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, Form* form, void (Form::*handler)(QObject*))
{
	return QObject::connect(sender, signal, form, [form, handler, sender] {
		Guarded([&] { (form->*handler)(sender); });
	});
}

} // namespace Application
