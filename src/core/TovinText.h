// Numbered messages. Every message object registers itself in one process-wide list, sorted by id,
// so that a number can be turned back into its message. A text may be replaced per language from a
// file, and carries placeholders "%0", "%1", ... that Format replaces by arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TovinText
{
public:
    // Registers the object; the text is not copied and must outlive it.
    TovinText(int32_t id, const char* builtInText);
    // The copy is not registered.
    TovinText(const TovinText& other);
    TovinText& operator=(const TovinText&) = delete;
    // A registered object unlinks itself.
    virtual ~TovinText();

    virtual int32_t GetId() const;
    // The text with the arguments substituted (UTF-8).
    virtual std::string Format(const std::vector<std::string>& arguments) const;
    // The text in the active language, placeholders left as they stand (UTF-8).
    virtual std::string GetText() const;

    // The registered object with that id, or null.
    static const TovinText* Find(int32_t id);

    class LanguageImpl;
    static LanguageImpl& GetLanguage();

    // The language table: 16 languages and the built-in texts at index 16.
    struct LanguageInfo
    {
        char code[8];
        const char* displayName;
    };
    static constexpr int32_t kLanguageCount = 17;
    static constexpr int32_t kBuiltInLanguage = 16;

    bool IsRegistered() const { return next_ != this; }

protected:
    // For the message table's own objects: usable in constant initialisation, so that message
    // objects are valid before any dynamic initialiser of any file runs. Registered later by
    // Register.
    struct Unregistered
    {
    };
    constexpr TovinText(Unregistered, int32_t id, const char* builtInText)
        : id_(id), builtInText_(builtInText), next_(this)
    {
    }
    void Register() const;

private:
    void Unregister() const;

    int32_t id_;
    const char* builtInText_;
    mutable const TovinText* next_;
};

// A message together with its arguments; argument i replaces placeholder "%i". Built from a
// registered message object with the copy constructor, so it is never registered itself.
class TovinTextArgs : public TovinText, public std::vector<std::string>
{
public:
    explicit TovinTextArgs(const TovinText& message) : TovinText(message) {}
    TovinTextArgs(const TovinTextArgs& other) = default;
    ~TovinTextArgs() override = default;

    // Appends one argument (UTF-8) and returns the object, so that arguments can be chained.
    TovinTextArgs& Arg(const std::string& argument);

    // Format applied to its own arguments.
    std::string GetText() const override;
};

class TovinText::LanguageImpl
{
public:
    LanguageImpl() = default;
    virtual ~LanguageImpl() = default;
    LanguageImpl(const LanguageImpl&) = delete;
    LanguageImpl& operator=(const LanguageImpl&) = delete;

    // 0 to 16; 16 when no language file is loaded.
    virtual int32_t GetLanguageIndex() const;
    // The table entry of an index 0 to 16; null for any other index.
    virtual const LanguageInfo* GetLanguageInfo(int32_t index) const;
    // The loaded text of that id, or an empty text.
    virtual std::string Lookup(int32_t id) const;
    // Makes a language active, reading "<folder>/<code>.txt" (folder without a trailing
    // separator). A missing file leaves the built-in texts in force.
    virtual void Load(int32_t index, const std::string& folder);

    // Parses the bytes of a language file into id -> text (UTF-8 or UTF-16 with byte-order mark).
    static std::map<int32_t, std::string> ParseLanguageFile(const std::string& bytes);

private:
    int32_t activeIndex_ = kBuiltInLanguage;
    std::map<int32_t, std::string> texts_;
};
