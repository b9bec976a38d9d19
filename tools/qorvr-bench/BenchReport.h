#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qorvrbench {

// One node of the bench's results: an ordered object whose entries are
// figures (numbers, possibly missing), texts, flags or nested nodes. The same
// tree gives the JSON object of --json and the readable table.
//
// A figure that could not be measured is null; the node that holds it then
// carries a "reason" text that says why.
class BenchNode {
public:
    enum class Kind { Null, Number, Text, Flag, Node };

    struct Entry {
        std::string key;
        std::string label; // for the table; the key when empty
        Kind kind = Kind::Null;
        double number = 0.0;
        int decimals = 0; // digits after the point in the table
        std::string text;
        bool flag = false;
        std::unique_ptr<BenchNode> node;
    };

    BenchNode() = default;
    explicit BenchNode(std::string label) : _label(std::move(label)) {}
    BenchNode(const BenchNode&) = delete;
    BenchNode& operator=(const BenchNode&) = delete;

    const std::string& GetLabel() const { return _label; }
    void SetLabel(std::string label) { _label = std::move(label); }

    // Each setter replaces an entry of the same key, keeping its place.
    void SetNumber(const std::string& key, double value, const std::string& label = {}, int decimals = 0);
    void SetNull(const std::string& key, const std::string& label = {});
    void SetText(const std::string& key, const std::string& value, const std::string& label = {});
    void SetFlag(const std::string& key, bool value, const std::string& label = {});
    // The nested node under key, made empty when absent.
    BenchNode& Child(const std::string& key, const std::string& label = {});

    // Marks every figure of this node null and says why.
    void MarkUnavailable(const std::string& reason);
    // The "reason" text, empty when there is none.
    std::string GetReason() const;

    const std::vector<Entry>& Entries() const { return _entries; }
    const Entry* Find(const std::string& key) const;

    // The node as one JSON object; non-finite numbers are written as null.
    std::string ToJson() const;

private:
    Entry& Place(const std::string& key, const std::string& label);
    void AppendJson(std::string& out) const;

    std::string _label;
    std::vector<Entry> _entries;
};

// The readable form of a report whose top level holds plain entries (shown
// as "label: value" lines) and a "scenarios" node. Each scenario is shown as
// a heading, its plain entries, and a table whose columns are the scenario's
// nested nodes and whose rows are their figures; "reason" texts become notes
// under the table.
std::string RenderTable(const BenchNode& report);

// A figure as the table shows it: "n/a" for null.
std::string FormatEntryValue(const BenchNode::Entry& entry);

} // namespace qorvrbench
