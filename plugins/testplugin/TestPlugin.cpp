// A minimal XML plug-in for the loader's tests: a document that makes elements, and counters of
// every object and string the library hands back. Built a second time without the implementation
// export, as a library that is loaded but offers nothing.
#include <cstdint>
#include <string>

#include "xml/ImpInterfaces.h"

#define QS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

struct TestPluginCounters
{
    uint32_t releasedRefs = 0;
    uint32_t releasedStrings = 0;
    uint32_t createdImplementations = 0;
    uint32_t releasedImplementations = 0;
    uint32_t liveObjects = 0;
};

namespace {

TestPluginCounters counters;

void FillString(DOM::ImpString& out, const std::u16string& text)
{
    out = DOM::ImpString(new std::u16string(text));
}

// Counts the objects alive, so a test can see that every one was destroyed.
struct Alive
{
    Alive() { ++counters.liveObjects; }
    Alive(const Alive&) = delete;
    ~Alive() { --counters.liveObjects; }
};

class TestElement : public DOM::ImpElement
{
public:
    explicit TestElement(std::u16string name) : name(std::move(name)) {}
    int32_t getNodeType() override { return 1; }
    void getNodeName(DOM::ImpString& out) override { FillString(out, name); }
    void getTagName(DOM::ImpString& out) override { FillString(out, name); }

private:
    Alive alive;
    std::u16string name;
};

class TestDocument : public DOM::ImpDocument
{
public:
    int32_t getNodeType() override { return 9; }
    void getNodeName(DOM::ImpString& out) override { FillString(out, u"#document"); }
    CountedPtr<DOM::ImpElement> createElement(const std::u16string& tagName) override
    {
        return CountedPtr<DOM::ImpElement>(new TestElement(tagName));
    }
    bool exchangeText(DOM::ImpString& text, bool toText) override
    {
        if (toText)
            FillString(text, u"<test/>");
        return true;
    }

private:
    Alive alive;
};

class TestImplementation : public DOM::ImpDOMImplementation
{
public:
    bool hasFeature(const std::u16string&, const std::u16string&) override { return true; }
    CountedPtr<DOM::ImpDocument> createDocument(const std::u16string&, const std::u16string&,
                                                CountedPtr<DOM::ImpDocumentType>) override
    {
        return CountedPtr<DOM::ImpDocument>(new TestDocument());
    }

private:
    Alive alive;
};

} // namespace

// Untyped, so the caller's own declaration of the counters' layout is the only one that matters
// across the module boundary.
QS_PLUGIN_EXPORT void* TestPlugin_Counters()
{
    return &counters;
}

#ifndef QS_TEST_PLUGIN_BARE
QS_PLUGIN_EXPORT bool XML_CreateImplementation(CountedPtr<DOM::ImpDOMImplementation>* reference)
{
    ++counters.createdImplementations;
    *reference = CountedPtr<DOM::ImpDOMImplementation>(new TestImplementation());
    return true;
}
#endif

QS_PLUGIN_EXPORT bool XML_ReleaseImplementation(CountedPtr<DOM::ImpDOMImplementation>* reference)
{
    ++counters.releasedImplementations;
    reference->Release();
    return true;
}

QS_PLUGIN_EXPORT void XML_ReleaseRefPointer(CountedPtr<DOM::CommonBase>* reference)
{
    ++counters.releasedRefs;
    reference->Release();
}

QS_PLUGIN_EXPORT void XML_ReleaseString(CountedPtr<std::u16string>* reference)
{
    ++counters.releasedStrings;
    reference->Release();
}
