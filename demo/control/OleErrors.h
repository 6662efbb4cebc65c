#pragma once
// Errors of the host and the binding. Handlers never catch them: the application's guard
// shows them in the error box.

#include "kitcom/Com.h"

#include <QString>

#include <exception>
#include <string>

// Base of every error the demo raises; carries a message meant for the user.
class Exception : public std::exception {
public:
	explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
	const QString& message() const { return message_; }
	const char* what() const noexcept override { return utf8_.c_str(); }

private:
	QString message_;
	std::string utf8_;
};

// A failing HRESULT of the component layer, with the system's text for it.
class EOleSysError : public Exception {
public:
	EOleSysError(QString message, kitcom::HRESULT errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
	kitcom::HRESULT errorCode() const { return errorCode_; }

private:
	kitcom::HRESULT errorCode_;
};

// A failing control operation: the control's own description, or the system's text.
class EOleException : public EOleSysError {
public:
	EOleException(QString message, kitcom::HRESULT errorCode, QString source)
		: EOleSysError(std::move(message), errorCode), source_(std::move(source)) {}
	const QString& source() const { return source_; }

private:
	QString source_;
};

// The control's automation object lacks the interface the binding needs.
class EIntfCastError : public Exception {
public:
	EIntfCastError() : Exception(QStringLiteral("Interface not supported")) {}
};

// The system's text for hr.
QString systemErrorText(kitcom::HRESULT hr);

// Raises EOleSysError with the system's text when hr fails.
void OleCheck(kitcom::HRESULT hr);

// Raises EOleException when hr fails, taking the description the control left in the
// calling thread's error object, else the system's text.
void CheckControlResult(kitcom::HRESULT hr);
