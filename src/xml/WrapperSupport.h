// How the wrappers bind, forward and release: the bound check, the hand-back of implementation
// references and strings, and the making of result wrappers. For the wrapper classes only.
#pragma once

#include <string>
#include <utility>

#include "xml/DomException.h"
#include "xml/ImpInterfaces.h"
#include "xml/XmlPlugin.h"

namespace DOM::Detail {

// The implementation of a bound wrapper; raises the invalid-access error for an unbound one.
template <typename T> T* Bound(const CountedPtr<T>& reference)
{
    if (!reference)
        ThrowInvalidAccess();
    return reference.Get();
}

// Empties a wrapper's own reference and hands the object back to its plug-in.
template <typename T> void HandBack(CountedPtr<T>& own, int32_t pluginKind)
{
    if (!own)
        return;
    CountedPtr<T> copy = own;
    own.Release();
    XmlPlugin::ReleaseRef(copy, pluginKind);
    copy.Release();
}

// Runs a string operation of the implementation: the text it fills in is copied to `out` and the
// plug-in's string handed back; an operation that fills in nothing leaves `out` as it was.
template <typename Call> void StringResult(int32_t pluginKind, std::u16string& out, Call&& call)
{
    ImpString text;
    call(text);
    if (text) {
        out = *text;
        XmlPlugin::ReleaseString(text, pluginKind);
    }
}

// A string operation without arguments of the implementation level `reference`.
template <typename I, typename Op>
void ReadString(const CountedPtr<I>& reference, int32_t pluginKind, std::u16string& out, Op op)
{
    I* bound = Bound(reference);
    StringResult(pluginKind, out, [&](ImpString& s) { (bound->*op)(s); });
}

// A new wrapper over an implementation object, carrying the producer's kind; empty for none.
template <typename W, typename I> CountedPtr<W> Wrap(CountedPtr<I> implementation, int32_t pluginKind)
{
    if (!implementation)
        return {};
    CountedPtr<W> wrapper(new W(std::move(implementation)));
    wrapper->pluginKind = pluginKind;
    return wrapper;
}

} // namespace DOM::Detail
