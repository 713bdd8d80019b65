// The fixture of the JSON reader and writer tests: a runtime with global
// roots and empty data-structure tables (their reference services installed,
// so that data-structure references can be checked), the parser settings at
// their defaults before and after every test.
#pragma once

#include "../Events/ReferenceServicesSupport.h"
#include "Core/Prototype.h"
#include "Core/Text.h"
#include "DSContainersTestSupport.h"
#include "Data/DSHandles.h"
#include "Data/DSJSON.h"
#include "Events/DataStructureReferences.h"
#include "Events/ReferencesNull.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

namespace json_test {

using namespace ds_test;

class JSONFixture : public DsFixture {
protected:
    void SetUp() override {
        DsFixture::SetUp();
        ResetReferenceServices();
        SetReferenceServices(&GetDataStructureReferenceServices(GetNullReferenceServices()));
        ResetSettings();
    }
    void TearDown() override {
        ResetSettings();
        SetReferenceServices(nullptr);
        ResetReferenceServices();
        DsFixture::TearDown();
    }
    static void ResetSettings() { JSON_ResetState(); }

    // The value printer's text of a value.
    static std::string Printed(const RValue* value) {
        CFormatBuffer buffer;
        buffer.Append(value);
        return std::string(buffer.Text() != nullptr ? buffer.Text() : "",
                           static_cast<size_t>(buffer.Length()));
    }

    // Parses the text into a value the test keeps; asserts success.
    RValue* Parsed(const char* text) {
        RValue* value = Undefined();
        EXPECT_TRUE(JSONParseToValue(value, text)) << text << ": " << JSONGetLastError();
        return value;
    }
};

} // namespace json_test
