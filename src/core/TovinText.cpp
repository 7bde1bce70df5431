#include "core/TovinText.h"

#include "core/Messages.h"

#include <cstdio>
#include <mutex>

namespace {

// Head of the registry, sorted by id. Constant-initialised, so registration from any file's start-up
// code finds it ready.
constinit const TovinText* g_registryHead = nullptr;
// Message objects made and destroyed while the process runs (temporary messages of the XML layer)
// change the list while other threads look numbers up, so every walk holds this lock.
constinit std::mutex g_registryMutex;

} // namespace

TovinText::TovinText(int32_t id, const char* builtInText) : id_(id), builtInText_(builtInText), next_(this)
{
    Register();
}

TovinText::TovinText(const TovinText& other) : id_(other.id_), builtInText_(other.builtInText_), next_(this)
{
}

TovinText::~TovinText()
{
    Unregister();
}

void TovinText::Register() const
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (IsRegistered())
        return;
    const TovinText** link = &g_registryHead;
    while (*link != nullptr && (*link)->id_ < id_)
        link = &(*link)->next_;
    next_ = *link;
    *link = this;
}

void TovinText::Unregister() const
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!IsRegistered())
        return;
    for (const TovinText** link = &g_registryHead; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
    next_ = this;
}

const TovinText* TovinText::Find(int32_t id)
{
    BuiltInText::RegisterAll();
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const TovinText* entry = g_registryHead;
    while (entry != nullptr && entry->id_ < id)
        entry = entry->next_;
    return (entry != nullptr && entry->id_ == id) ? entry : nullptr;
}

// Never destroyed: exceptions built by other files' destructors at exit still look texts up.
TovinText::LanguageImpl& TovinText::GetLanguage()
{
    static LanguageImpl* language = new LanguageImpl();
    return *language;
}

int32_t TovinText::GetId() const
{
    return id_;
}

std::string TovinText::GetText() const
{
    if (id_ != 0) {
        std::string loaded = GetLanguage().Lookup(id_);
        if (!loaded.empty())
            return loaded;
    }
    return builtInText_ != nullptr ? std::string(builtInText_) : std::string();
}

std::string TovinText::Format(const std::vector<std::string>& arguments) const
{
    // The unsubstituted text, also when called on a TovinTextArgs.
    std::string text = TovinText::GetText();
    // One search position for all arguments: placeholder i is sought only after the last
    // substitution of an earlier argument, and inserted text is never searched again.
    size_t position = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        char placeholder[24];
        std::snprintf(placeholder, sizeof placeholder, "%%%zu", i);
        for (size_t found = text.find(placeholder, position); found != std::string::npos;
             found = text.find(placeholder, position)) {
            text.replace(found, std::char_traits<char>::length(placeholder), arguments[i]);
            position = found + arguments[i].size();
        }
    }
    return text;
}

TovinTextArgs& TovinTextArgs::Arg(const std::string& argument)
{
    push_back(argument);
    return *this;
}

std::string TovinTextArgs::GetText() const
{
    return Format(*this);
}
