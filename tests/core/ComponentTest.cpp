#include "core/Component.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TTracked : TComponent {
    TTracked(TComponent* Owner, std::vector<std::string>& Log, std::string Name)
        : TComponent(Owner), FLog(Log), FName(std::move(Name)) {}
    ~TTracked() override { FLog.push_back(FName); }
    std::vector<std::string>& FLog;
    std::string FName;
};

TEST(Component, OwnerFreesOwnedComponentsNewestFirst) {
    std::vector<std::string> Log;
    auto* Root = new TTracked(nullptr, Log, "root");
    auto* A = new TTracked(Root, Log, "a");
    new TTracked(A, Log, "a1");
    new TTracked(Root, Log, "b");
    EXPECT_EQ(Root->ComponentCount(), 2);
    delete Root;
    // A derived destructor runs before the base frees the children.
    EXPECT_EQ(Log, (std::vector<std::string>{"root", "b", "a", "a1"}));
}

TEST(Component, ComponentFreedEarlyLeavesItsOwner) {
    std::vector<std::string> Log;
    TTracked Root(nullptr, Log, "root");
    auto* A = new TTracked(&Root, Log, "a");
    delete A;
    EXPECT_EQ(Root.ComponentCount(), 0);
    EXPECT_EQ(Log, (std::vector<std::string>{"a"}));
}

TEST(Exception, WhatIsExactlyTheMessage) {
    try {
        throw Exception("Cannot open file x.hex");
    } catch (const std::exception& E) {
        EXPECT_STREQ(E.what(), "Cannot open file x.hex");
    }
}

} // namespace
