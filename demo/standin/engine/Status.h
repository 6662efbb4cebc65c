#pragma once

#include <QString>

#include <utility>

namespace standin {

// What went wrong, in terms a caller can map onto its own error codes.
enum class Fault {
	None,
	InvalidArgument, // a value or path the control refuses
	NotFound,        // a file or camera that does not exist
	AccessDenied,    // a folder or file the control may not write
	BufferTooSmall,  // the caller's buffer cannot hold the result
	NoPicture,       // no live picture has arrived yet
	Network,         // the upload did not reach the server or timed out
	Failed,          // anything else: a decoder, encoder or writer that gave up
};

// Outcome of an operation: Fault::None, or a fault with a message fit to show a user.
struct Status {
	Fault fault = Fault::None;
	QString message;

	bool ok() const { return fault == Fault::None; }
	static Status success() { return {}; }
	static Status failure(Fault f, QString text) { return {f, std::move(text)}; }
};

// An operation with a value: the value is meaningful only when status.ok().
template <typename T>
struct Outcome {
	Status status;
	T value{};

	bool ok() const { return status.ok(); }
	static Outcome of(T v) { return {Status::success(), std::move(v)}; }
	static Outcome failure(Fault f, QString text) { return {Status::failure(f, std::move(text)), T{}}; }
	static Outcome failure(Status s) { return {std::move(s), T{}}; }
};

} // namespace standin
