/*
 * Checks the helpers that build a Creo Toolkit feature element tree one step at a time, run
 * against a simulated host. A step creates an element, sets its value and adds it under a parent,
 * then returns the new element, or null together with a status. The tests look each element up
 * again by id under its parent, so a returned handle alone does not count as success. Host
 * failures are scripted by function name just before the step that should meet them.
 * AddValueElement works differently: it takes a spec and writes the new element back into the
 * spec's parent.
 */
#include "common/tk_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/tk_element_path.h"
#include "common/tk_held.h"
#include "platform/simhost/simhost.h"

namespace {

// The element under root with that id, or null.
ProElement ChildOf(ProElement root, int id) {
    // The lookup status is ignored, so null is what tells the tests that no such element is there.
    ProElement e = nullptr;
    zelto::ElementAtPath(root, {id}, &e);
    return e;
}

class ElementTreeStepsTest : public ::testing::Test {
protected:
    // The host must be running before a test creates its tree. Handles held in a test body go out
    // of scope before TearDown resets the session.
    void SetUp() override { simhost::Start(); }
    void TearDown() override { simhost::ResetSession(); }
};

}  // namespace

TEST_F(ElementTreeStepsTest, EachStepAddsItsElementWithItsValueUnderTheParent) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    ProCollection rawCollection = nullptr;
    ASSERT_EQ(ProCrvcollectionAlloc(&rawCollection), PRO_TK_NO_ERROR);
    // The raw handle goes to its holder right after the allocation is checked, so that an
    // assertion failing further down does not skip its clean-up.
    HeldCollection collection(rawCollection);
    ProName name = u"BOSS";
    // Starts as an error so that PRO_TK_NO_ERROR below can only come from the step itself.
    ProError st = PRO_TK_GENERAL_ERROR;

    ProElement compound = AddCheckedCompound(tree.get(), PRO_E_STD_SECTION, &st);
    EXPECT_EQ(st, PRO_TK_NO_ERROR);
    EXPECT_EQ(compound, ChildOf(tree.get(), PRO_E_STD_SECTION));

    st = PRO_TK_GENERAL_ERROR;
    ProElement integer = AddCheckedInt(tree.get(), PRO_E_FEATURE_TYPE, PRO_FEAT_PROTRUSION, &st);
    EXPECT_EQ(st, PRO_TK_NO_ERROR);
    ASSERT_EQ(integer, ChildOf(tree.get(), PRO_E_FEATURE_TYPE));
    int i = 0;
    EXPECT_EQ(ProElementIntegerGet(integer, nullptr, &i), PRO_TK_NO_ERROR);
    EXPECT_EQ(i, PRO_FEAT_PROTRUSION);

    // This one goes under the compound instead of the root, and leaves out the status, which is
    // optional.
    ProElement floating = AddCheckedDouble(compound, PRO_E_EXT_DEPTH_FROM_VALUE, 12.5);
    ASSERT_EQ(floating, ChildOf(compound, PRO_E_EXT_DEPTH_FROM_VALUE));
    double d = 0;
    EXPECT_EQ(ProElementDoubleGet(floating, nullptr, &d), PRO_TK_NO_ERROR);
    EXPECT_EQ(d, 12.5);

    ProElement text = AddCheckedWstring(tree.get(), PRO_E_STD_FEATURE_NAME, name);
    ASSERT_EQ(text, ChildOf(tree.get(), PRO_E_STD_FEATURE_NAME));
    ProCharType* w = nullptr;
    EXPECT_EQ(ProElementWstringGet(text, nullptr, &w), PRO_TK_NO_ERROR);
    // The host's character type is not char16_t, so the text is reinterpreted before it is
    // compared.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w)), u"BOSS");
    std::free(w);  // the host hands out the text as its own allocation

    ProElement applied = AddCheckedCollection(tree.get(), PRO_E_STD_CURVE_COLLECTION_APPL, collection.get());
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied, ChildOf(tree.get(), PRO_E_STD_CURVE_COLLECTION_APPL));
}

TEST_F(ElementTreeStepsTest, AStepWithoutParentOrValueAddsNothingAndSaysBadInputs) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    ProName name = u"X";
    int n = 0;
    // Each case: the step's result and status, and the element id it would have added under the tree.
    const auto run = [&](int id, const std::function<ProElement(ProError*)>& step) {
        // The reverse of the tests for success: it starts as no error, so a step that forgets to
        // write its status is caught.
        ProError st = PRO_TK_NO_ERROR;
        EXPECT_EQ(step(&st), nullptr) << "case " << n;
        EXPECT_EQ(st, PRO_TK_BAD_INPUTS) << "case " << n;
        EXPECT_EQ(ChildOf(tree.get(), id), nullptr) << "case " << n;
        ++n;
    };
    run(PRO_E_STD_SECTION, [](ProError* st) { return AddCheckedCompound(nullptr, PRO_E_STD_SECTION, st); });
    run(PRO_E_FEATURE_TYPE, [](ProError* st) { return AddCheckedInt(nullptr, PRO_E_FEATURE_TYPE, 1, st); });
    run(PRO_E_THICKNESS, [](ProError* st) { return AddCheckedDouble(nullptr, PRO_E_THICKNESS, 1.0, st); });
    run(PRO_E_STD_FEATURE_NAME,
        [&](ProError* st) { return AddCheckedWstring(nullptr, PRO_E_STD_FEATURE_NAME, name, st); });
    run(PRO_E_STD_FEATURE_NAME,
        [&](ProError* st) { return AddCheckedWstring(tree.get(), PRO_E_STD_FEATURE_NAME, nullptr, st); });
    // A missing reference is refused by AddCheckedReference, while AddReferenceSlot accepts it and
    // objects only to a missing parent, as the last case shows.
    run(PRO_E_REVOLVE_AXIS,
        [&](ProError* st) { return AddCheckedReference(tree.get(), PRO_E_REVOLVE_AXIS, nullptr, st); });
    run(PRO_E_STD_CURVE_COLLECTION_APPL,
        [&](ProError* st) { return AddCheckedCollection(tree.get(), PRO_E_STD_CURVE_COLLECTION_APPL, nullptr, st); });
    run(PRO_E_REVOLVE_AXIS, [](ProError* st) { return AddReferenceSlot(nullptr, PRO_E_REVOLVE_AXIS, nullptr, st); });
}

TEST_F(ElementTreeStepsTest, AReferenceSlotStaysInTheTreeWithoutItsReference) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    ProError st = PRO_TK_GENERAL_ERROR;
    ProElement slot = AddReferenceSlot(tree.get(), PRO_E_REVOLVE_AXIS, nullptr, &st);
    EXPECT_EQ(st, PRO_TK_NO_ERROR);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, ChildOf(tree.get(), PRO_E_REVOLVE_AXIS));
    ProReference ref = nullptr;
    // The slot exists but holds nothing, so reading its reference has to fail. Code that walks the
    // tree must expect such an element.
    EXPECT_NE(ProElementReferenceGet(slot, nullptr, &ref), PRO_TK_NO_ERROR);
}

TEST_F(ElementTreeStepsTest, RootChildIsTheOneThereElseANewOne) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    ProError st = PRO_TK_GENERAL_ERROR;
    ProElement added = RootChildOrAdded(tree.get(), PRO_E_CURVE_EQUATION, &st);
    EXPECT_EQ(st, PRO_TK_NO_ERROR);
    ASSERT_NE(added, nullptr);
    st = PRO_TK_GENERAL_ERROR;
    // The second call must return the same handle, so calling it again does not add another
    // element with this id.
    EXPECT_EQ(RootChildOrAdded(tree.get(), PRO_E_CURVE_EQUATION, &st), added);
    EXPECT_EQ(st, PRO_TK_NO_ERROR);
    EXPECT_EQ(RootChildOrAdded(nullptr, PRO_E_CURVE_EQUATION, &st), nullptr);
    EXPECT_EQ(st, PRO_TK_BAD_INPUTS);
}

TEST_F(ElementTreeStepsTest, AValueTheHostRefusesLeavesNoElementAndGivesTheSetsStatus) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    // The host now refuses the value inside the step. The caller must get the status of that
    // refused set, and the tree must not be left with an element that has no value.
    simhost::ScriptStatus("ProElementIntegerSet", 1, PRO_TK_INVALID_TYPE);
    ProError st = PRO_TK_NO_ERROR;
    EXPECT_EQ(AddCheckedInt(tree.get(), PRO_E_FEATURE_TYPE, 1, &st), nullptr);
    EXPECT_EQ(st, PRO_TK_INVALID_TYPE);
    EXPECT_EQ(ChildOf(tree.get(), PRO_E_FEATURE_TYPE), nullptr);
    // The step that says nothing of its outcome adds no element without its value either.
    simhost::ScriptStatus("ProElementIntegerSet", 1, PRO_TK_INVALID_TYPE);
    AddIntElementChild(tree.get(), PRO_E_FEATURE_TYPE, 1);
    EXPECT_EQ(ChildOf(tree.get(), PRO_E_FEATURE_TYPE), nullptr);
    // Here the value plays no part: it is adding the element to the tree that fails, and that
    // status is passed on in the same way.
    simhost::ScriptStatus("ProElemtreeElementAdd", 1, PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(AddCheckedCompound(tree.get(), PRO_E_STD_SECTION, &st), nullptr);
    EXPECT_EQ(st, PRO_TK_GENERAL_ERROR);
    EXPECT_EQ(ChildOf(tree.get(), PRO_E_STD_SECTION), nullptr);
}

// The value's parent slot carries each new element, so a value not put back adds its next element under it; a
// failed step empties the slot, and what would have gone under it is refused too.
TEST_F(ElementTreeStepsTest, AValueElementTakesOverTheParentSlot) {
    HeldElement tree = NewFeatureTree();
    ASSERT_TRUE(tree);
    // Root and parent start out the same. Only the parent moves as elements are added.
    ElementValueSpec value{tree.get(), tree.get(), PRO_E_STD_EXT_DEPTH};
    ASSERT_EQ(AddValueElement(value), PRO_TK_NO_ERROR);
    ProElement depth = ChildOf(tree.get(), PRO_E_STD_EXT_DEPTH);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(value.parent, depth);
    // The same spec is used again without touching parent, so the depth value lands under the
    // element just added. Kind 2 makes the step write doubleValue.
    value.elemId = PRO_E_EXT_DEPTH_FROM_VALUE;
    value.kind = 2;
    value.doubleValue = 4.5;
    ASSERT_EQ(AddValueElement(value), PRO_TK_NO_ERROR);
    double d = 0;
    EXPECT_EQ(ProElementDoubleGet(ChildOf(depth, PRO_E_EXT_DEPTH_FROM_VALUE), nullptr, &d), PRO_TK_NO_ERROR);
    EXPECT_EQ(d, 4.5);
    // The root stays as it was, so a caller can put it back into parent to add the next element at
    // the top level.
    EXPECT_EQ(value.root, tree.get());

    simhost::ScriptStatus("ProElemtreeElementAdd", 1, PRO_TK_GENERAL_ERROR);
    ElementValueSpec refused{tree.get(), tree.get(), PRO_E_FEATURE_TYPE, 1, PRO_FEAT_CUT};
    EXPECT_EQ(AddValueElement(refused), PRO_TK_GENERAL_ERROR);
    // The emptied slot keeps later children from landing under the wrong element after a failure.
    EXPECT_EQ(refused.parent, nullptr);
    EXPECT_EQ(ChildOf(tree.get(), PRO_E_FEATURE_TYPE), nullptr);
    refused.elemId = PRO_E_FEATURE_FORM;
    // No host failure is scripted for this call. It is refused because parent is null, and the
    // spec can be used again only after parent has been set.
    EXPECT_EQ(AddValueElement(refused), PRO_TK_BAD_INPUTS);
}
