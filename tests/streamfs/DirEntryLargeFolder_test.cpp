// A large flat folder under a random mix of adds, lookups, renames and removals, checked step by
// step against a plain ordered map that orders names with the entry's own comparison.

#include "streamfs/Editors/DirEntry.h"
#include "platform/Text.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

struct ByEntryOrder
{
    bool operator()(const std::u16string& a, const std::u16string& b) const { return DirEntry::CompareNames(a, b) < 0; }
};
using Model = std::map<std::u16string, DirEntry*, ByEntryOrder>;

class Recorder : public DirEntry::DirEntryFinder
{
public:
    bool Match(DirEntry* entry) override
    {
        visited.push_back(entry);
        return false;
    }
    std::vector<DirEntry*> visited;
};

class LargeFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root->Name = u"/";
        root->Flags = kEntryFolder;
        big = root->CreateChild(u"big").second;
        other = root->CreateChild(u"other").second;
        // A subfolder among the generated names (none of which holds '~'), so that the walk has
        // depth inside the big folder; the random steps never name it.
        sub = big->CreateChild(u"m~sub").second;
        subLeaf = sub->CreateChild(u"leaf").second;
        bigModel[sub->Name] = sub;
    }

    // Key k spelt in base 6 over units with and without case, each cased at random, and now and
    // then with text after a NUL that the comparison ignores.
    std::u16string Spell(uint32_t k)
    {
        static const char16_t lower[] = {u'a', u'\u00e9', u'\u0436', u'z', u'0', u'-'};
        static const char16_t upper[] = {u'A', u'\u00c9', u'\u0416', u'Z', u'0', u'-'};
        std::u16string name;
        do {
            const uint32_t digit = k % 6;
            name.insert(name.begin(), Coin() ? upper[digit] : lower[digit]);
            k /= 6;
        } while (k != 0);
        if (rng() % 50 == 0)
            name += std::u16string(u"\0tail", 5);
        return name;
    }
    bool Coin() { return (rng() & 1) != 0; }
    std::u16string RandomName() { return Spell(rng() % kKeys); }

    static std::vector<std::u16string> NamesOf(const DirEntry& folder)
    {
        std::vector<std::u16string> names;
        bool parentsRight = true;
        for (uint32_t i = 0; i < folder.GetNumChildren(); ++i) {
            parentsRight = parentsRight && folder.GetChild(i)->GetParent() == &folder;
            names.push_back(folder.GetChild(i)->Name);
        }
        EXPECT_TRUE(parentsRight);
        return names;
    }
    static std::vector<std::u16string> NamesOf(const Model& model)
    {
        std::vector<std::u16string> names;
        bool namesRight = true;
        for (const auto& [name, entry] : model) {
            namesRight = namesRight && entry->Name == name;
            names.push_back(name);
        }
        EXPECT_TRUE(namesRight);
        return names;
    }
    void ExpectOrder(size_t step)
    {
        ASSERT_EQ(NamesOf(*big), NamesOf(bigModel)) << "step " << step;
        ASSERT_EQ(NamesOf(*other), NamesOf(otherModel)) << "step " << step;
    }

    void Add(DirEntry* folder, Model& model, const std::u16string& name)
    {
        const auto it = model.find(name);
        auto [created, child] = folder->CreateChild(name);
        if (it != model.end()) {
            EXPECT_FALSE(created);
            EXPECT_EQ(child, it->second);
            return;
        }
        ASSERT_TRUE(created);
        EXPECT_EQ(child->Name, name);
        EXPECT_EQ(child->GetParent(), folder);
        model[name] = child;
    }

    void LookUp(const std::u16string& name, bool withIndex)
    {
        std::u16string recased = name;
        for (char16_t& unit : recased)
            unit = Coin() ? platform::UpperCaseUtf16(unit) : platform::LowerCaseUtf16(unit);
        const auto it = bigModel.find(name);
        DirEntry* expected = it == bigModel.end() ? nullptr : it->second;
        EXPECT_EQ(root->Lookup(u"/big/" + recased), expected);
        EXPECT_EQ(big->FindByPath(u"\\" + recased), expected); // the first component names the start
        if (!withIndex)
            return;
        const DirEntry::ChildSearch search = big->FindChild(recased);
        EXPECT_EQ(search.found, expected != nullptr);
        EXPECT_EQ(search.child, expected);
        EXPECT_EQ(search.index, static_cast<uint32_t>(std::distance(bigModel.begin(), bigModel.lower_bound(name))));
    }

    // Renames the entry filed under `from` in one folder to `to` in another (or the same) folder.
    void Rename(Model& fromModel, const std::u16string& from, DirEntry* toFolder, Model& toModel,
                const std::u16string& to)
    {
        const auto source = fromModel.find(from);
        if (source == fromModel.end() || source->second == sub)
            return;
        DirEntry* entry = source->second;
        DirEntry* const oldParent = entry->GetParent();
        if (toModel.count(to) != 0) {
            EXPECT_EQ(ThrownNumber([&] { entry->Rename(to, toFolder); }), -69019);
            EXPECT_EQ(entry->Name, source->first);
            EXPECT_EQ(entry->GetParent(), oldParent);
            return;
        }
        entry->Rename(to, toFolder);
        fromModel.erase(source);
        toModel[to] = entry;
        EXPECT_EQ(entry->Name, to);
        EXPECT_EQ(entry->GetParent(), toFolder);
    }

    void Remove(const std::u16string& name)
    {
        // An entry of another folder that may share the name of a child here is no child here.
        DirEntry elsewhere;
        EXPECT_EQ(big->DetachChild(elsewhere.CreateChild(name).second), nullptr);
        const auto it = bigModel.find(name);
        if (it == bigModel.end() || it->second == sub)
            return;
        DirEntry* entry = it->second;
        bigModel.erase(it);
        switch (rng() % 3) {
        case 0:
            big->EraseChild(entry);
            break;
        case 1: {
            std::unique_ptr<DirEntry> detached(big->DetachChild(entry));
            EXPECT_EQ(detached.get(), entry);
            EXPECT_EQ(big->DetachChild(entry), nullptr); // no longer a child
            break;
        }
        default:
            DirEntry::RemoveFromParent(entry);
            EXPECT_EQ(entry, nullptr);
        }
    }

    static constexpr uint32_t kKeys = 40000;
    std::mt19937 rng{20261228};
    std::unique_ptr<DirEntry> root = std::make_unique<DirEntry>();
    DirEntry* big = nullptr;
    DirEntry* other = nullptr;
    DirEntry* sub = nullptr;
    DirEntry* subLeaf = nullptr;
    Model bigModel;
    Model otherModel;
};

TEST_F(LargeFolder, MixedEditsKeepOrderAndLookupsOfAPlainModel)
{
    // A first bulk of adds, read in order only once it is complete.
    for (uint32_t i = 0; i < 12000; ++i)
        Add(big, bigModel, RandomName());
    ExpectOrder(0);
    ASSERT_GT(bigModel.size(), 8000u);

    for (size_t step = 1; step <= 30000; ++step) {
        const uint32_t roll = rng() % 100;
        if (roll < 40)
            Add(big, bigModel, RandomName());
        else if (roll < 65)
            LookUp(RandomName(), roll == 41);
        else if (roll < 75)
            Rename(bigModel, RandomName(), big, bigModel, RandomName());
        else if (roll < 80)
            Rename(bigModel, RandomName(), other, otherModel, RandomName());
        else if (roll < 85 && !otherModel.empty())
            Rename(otherModel, otherModel.begin()->first, big, bigModel, RandomName());
        else
            Remove(RandomName());
        // Ordered reads now and then, after runs of edits long and short.
        if (step % 2500 == 0 || rng() % 1000 == 0)
            ExpectOrder(step);
    }
    ExpectOrder(30001);

    // Pre-order walk: each folder's children in name order, the subfolder's leaf right after it.
    std::vector<DirEntry*> expected{root.get(), big};
    for (const auto& [name, entry] : bigModel) {
        expected.push_back(entry);
        if (entry == sub)
            expected.push_back(subLeaf);
    }
    expected.push_back(other);
    for (const auto& [name, entry] : otherModel)
        expected.push_back(entry);
    Recorder walk;
    EXPECT_EQ(root->Find(walk), nullptr);
    EXPECT_EQ(walk.visited, expected);
}

TEST_F(LargeFolder, AscendingAndDescendingAddsInterleavedWithOrderedReads)
{
    // Names arriving in order, as a mounted folder delivers them, each read back at once by index
    // and by a search; then names in reverse order, all sorting before the first ones.
    const auto padded = [](uint32_t k) {
        std::u16string digits;
        for (int i = 0; i < 5; ++i, k /= 10)
            digits.insert(digits.begin(), static_cast<char16_t>(u'0' + k % 10));
        return digits;
    };
    for (uint32_t k = 0; k < 3000; ++k) {
        const std::u16string name = (Coin() ? u"~x" : u"~X") + padded(k * 7);
        Add(other, otherModel, name);
        const uint32_t rank =
            static_cast<uint32_t>(std::distance(otherModel.begin(), otherModel.find(name)));
        EXPECT_EQ(other->GetChild(rank)->Name, name);
        EXPECT_EQ(other->FindChild(name).index, rank);
    }
    for (uint32_t k = 3000; k-- > 0;)
        Add(other, otherModel, u"-" + padded(k));
    ExpectOrder(0);
    EXPECT_EQ(other->GetNumChildren(), otherModel.size());
}

} // namespace
} // namespace StreamFS
