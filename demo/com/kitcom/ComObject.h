#pragma once
// Helpers for writing component objects against Com.h: the reference count every object
// keeps, and the class factory a control library serves from DllGetClassObject.

#include "kitcom/Com.h"

#include <cstdint>

namespace kitcom {

// AddRef and Release for an object implementing Interfaces; Release deletes the object as
// Derived (a final class that names this base a friend when its destructor is private). The
// count starts at one, held by whoever made the object.
template <class Derived, class... Interfaces>
class RefCounted : public Interfaces... {
public:
	std::uint32_t AddRef() override { return ++refs_; }
	std::uint32_t Release() override
	{
		const std::uint32_t left = --refs_;
		if (left == 0)
			delete static_cast<Derived*>(this);
		return left;
	}

private:
	std::uint32_t refs_ = 1;
};

// A class factory that lives as long as its library: it is not counted, answers IUnknown
// and IClassFactory, and leaves CreateInstance to the control.
class StaticClassFactory : public IClassFactory {
public:
	HRESULT QueryInterface(const IID& iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		if (iid == IID_IUnknown || iid == IID_IClassFactory) {
			*object = static_cast<IClassFactory*>(this);
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	std::uint32_t AddRef() override { return 2; }
	std::uint32_t Release() override { return 1; }
	HRESULT LockServer(std::int32_t) override { return S_OK; }
};

} // namespace kitcom
