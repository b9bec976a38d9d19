// A parsed JSON value: what the programs and the tests read of JSON lines.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvrjson {

// A parsed JSON value. Objects
// keep their keys sorted (order is not checked); numbers are doubles.
struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool IsNull() const { return type == Type::Null; }
    bool IsNumber() const { return type == Type::Number; }
    bool IsObject() const { return type == Type::Object; }
    // The member of an object, or null when there is none.
    const JsonValue* Find(const std::string& key) const;
};

// The whole text as one JSON value (blanks around it allowed), or nothing
// when it is not valid JSON.
std::optional<JsonValue> ParseJson(const std::string& text);

} // namespace qorvrjson
