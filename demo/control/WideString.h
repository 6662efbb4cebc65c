#pragma once
// An owned BSTR of the component layer.

#include "kitcom/Com.h"

#include <QString>

#include <new>
#include <utility>

class WideString {
public:
	WideString() = default;
	explicit WideString(const QString& text)
	{
		if (text.isEmpty())
			return;
		text_ = SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()),
		                          static_cast<std::uint32_t>(text.size()));
		if (!text_)
			throw std::bad_alloc();
	}
	WideString(const WideString&) = delete;
	WideString& operator=(const WideString&) = delete;
	WideString(WideString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
	WideString& operator=(WideString&& other) noexcept
	{
		std::swap(text_, other.text_);
		return *this;
	}
	~WideString() { SysFreeString(text_); }

	static WideString attach(kitcom::BSTR text)
	{
		WideString w;
		w.text_ = text;
		return w;
	}

	// The text passed to a call that only reads it; may be nullptr, the empty text.
	kitcom::BSTR get() const { return text_; }
	// Empties the variable (freeing what it held) and gives its address for an out argument.
	kitcom::BSTR* put()
	{
		SysFreeString(std::exchange(text_, nullptr));
		return &text_;
	}
	bool isEmpty() const { return SysStringLen(text_) == 0; }
	QString toQString() const
	{
		return text_ ? QString::fromUtf16(text_, static_cast<qsizetype>(SysStringLen(text_))) : QString();
	}

private:
	kitcom::BSTR text_ = nullptr;
};
