// The bench's results as one tree, printed as JSON or as the readable table.

#include "BenchReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qorvrbench {

namespace {

// The key under which a node explains itself. MarkUnavailable writes it and GetReason reads it; a
// scenario's rows and plain lines leave it out, because RenderScenario prints it as a note below
// the table. In the JSON it is an ordinary text member.
const char* const kReasonKey = "reason";

void AppendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    // Taken as unsigned: where char is signed, the bytes of a multi-byte UTF-8 character would be
    // negative and fall under the c < 0x20 test. As it is they pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double, so that runs compare
// exactly.
void AppendJsonNumber(std::string& out, double value)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    out.append(buffer, result.ptr);
}

const std::string& LabelOf(const BenchNode::Entry& entry)
{
    return entry.label.empty() ? entry.key : entry.label;
}

// Null, text and flag entries count as figures too, so a figure that could not be measured keeps
// its row and shows "n/a".
bool IsFigure(const BenchNode::Entry& entry)
{
    return entry.kind != BenchNode::Kind::Node && entry.key != kReasonKey;
}

// With right set the text ends flush right: "ab" at width 4 gives two spaces, then "ab". Longer
// text comes back whole, and that early return also keeps the unsigned subtraction below from
// wrapping around.
std::string Pad(const std::string& text, size_t width, bool right)
{
    if (text.size() >= width)
        return text;
    std::string padding(width - text.size(), ' ');
    return right ? padding + text : text + padding;
}

// The rows of a scenario's table: the figure keys of its nested nodes, in
// the order they first appear.
std::vector<const BenchNode::Entry*> CollectRows(const std::vector<const BenchNode*>& columns)
{
    // Pointers into the columns' own entries, valid only while the tree is left unchanged. Columns
    // with the keys a, b and b, c give the rows a, b, c; the label of a shared row comes from the
    // first column that has it.
    std::vector<const BenchNode::Entry*> rows;
    for (const BenchNode* column : columns) {
        for (const auto& entry : column->Entries()) {
            if (!IsFigure(entry))
                continue;
            bool known = std::any_of(rows.begin(), rows.end(),
                                     [&](const BenchNode::Entry* row) { return row->key == entry.key; });
            if (!known)
                rows.push_back(&entry);
        }
    }
    return rows;
}

// One pass over the entries writes the plain ones at once and sets the nested nodes aside as
// columns, so plain lines stand above the table even when they were added after a node.
void RenderScenario(std::string& out, const std::string& key, const BenchNode& scenario)
{
    out += scenario.GetLabel().empty() ? key : scenario.GetLabel();
    out += '\n';
    std::vector<const BenchNode*> columns;
    std::vector<std::string> columnTitles;
    for (const auto& entry : scenario.Entries()) {
        if (entry.kind == BenchNode::Kind::Node) {
            columns.push_back(entry.node.get());
            columnTitles.push_back(LabelOf(entry));
        } else if (entry.key != kReasonKey) {
            out += "  " + LabelOf(entry) + ": " + FormatEntryValue(entry) + '\n';
        }
    }

    std::vector<const BenchNode::Entry*> rows = CollectRows(columns);
    if (!rows.empty()) {
        size_t labelWidth = 0;
        for (const auto* row : rows)
            labelWidth = std::max(labelWidth, LabelOf(*row).size());
        // All cells are formatted before a line is written, since a column's width depends on its
        // title and its widest cell.
        std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(columns.size()));
        std::vector<size_t> widths(columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            widths[c] = columnTitles[c].size();
            for (size_t r = 0; r < rows.size(); ++r) {
                const BenchNode::Entry* entry = columns[c]->Find(rows[r]->key);
                // A column without this key gets a blank cell, unlike "n/a", which stands for a
                // figure that is there but null.
                cells[r][c] = entry ? FormatEntryValue(*entry) : "";
                widths[c] = std::max(widths[c], cells[r][c].size());
            }
        }
        std::string line = "  " + Pad("", labelWidth, false);
        for (size_t c = 0; c < columns.size(); ++c)
            line += "  " + Pad(columnTitles[c], widths[c], true);
        out += line + '\n';
        for (size_t r = 0; r < rows.size(); ++r) {
            line = "  " + Pad(LabelOf(*rows[r]), labelWidth, false);
            for (size_t c = 0; c < columns.size(); ++c)
                line += "  " + Pad(cells[r][c], widths[c], true);
            out += line + '\n';
        }
    }

    std::string reason = scenario.GetReason();
    if (!reason.empty())
        out += "  note: " + reason + '\n';
    for (size_t c = 0; c < columns.size(); ++c) {
        std::string columnReason = columns[c]->GetReason();
        if (!columnReason.empty())
            out += "  n/a (" + columnTitles[c] + "): " + columnReason + '\n';
    }
    out += '\n';
}

} // namespace

// Finds the entry of that key or appends one, which starts as Null. The caller then sets the kind
// and the matching value; values left from an earlier kind do no harm, as readers look at the kind
// first. The reference holds only until the next entry is appended, which may move the vector's
// storage. An empty label keeps the one already there.
BenchNode::Entry& BenchNode::Place(const std::string& key, const std::string& label)
{
    for (auto& entry : _entries) {
        if (entry.key == key) {
            if (!label.empty())
                entry.label = label;
            // A nested node under this key is destroyed here, so references that Child returned
            // for it end with it.
            entry.node.reset();
            return entry;
        }
    }
    _entries.push_back(Entry{});
    _entries.back().key = key;
    _entries.back().label = label;
    return _entries.back();
}

// decimals matters to the table alone; the JSON carries the value in full.
void BenchNode::SetNumber(const std::string& key, double value, const std::string& label, int decimals)
{
    Entry& entry = Place(key, label);
    entry.kind = Kind::Number;
    entry.number = value;
    entry.decimals = decimals;
}

void BenchNode::SetNull(const std::string& key, const std::string& label)
{
    Place(key, label).kind = Kind::Null;
}

void BenchNode::SetText(const std::string& key, const std::string& value, const std::string& label)
{
    Entry& entry = Place(key, label);
    entry.kind = Kind::Text;
    entry.text = value;
}

void BenchNode::SetFlag(const std::string& key, bool value, const std::string& label)
{
    Entry& entry = Place(key, label);
    entry.kind = Kind::Flag;
    entry.flag = value;
}

// An existing node is returned with its contents, so a scenario can be filled in several steps.
// The reference stays good while more entries are added, because the node lives on the heap and
// only its pointer moves with the vector.
BenchNode& BenchNode::Child(const std::string& key, const std::string& label)
{
    for (auto& entry : _entries) {
        if (entry.key == key && entry.kind == Kind::Node) {
            if (!label.empty())
                entry.node->SetLabel(label);
            return *entry.node;
        }
    }
    Entry& entry = Place(key, label);
    entry.kind = Kind::Node;
    // The label is stored twice: the entry's copy titles a column, the node's own copy heads a
    // scenario.
    entry.node = std::make_unique<BenchNode>(label);
    return *entry.node;
}

void BenchNode::MarkUnavailable(const std::string& reason)
{
    for (auto& entry : _entries) {
        // Only numbers directly in this node change; texts, flags and nested nodes stay. Key and
        // label are kept, so the row remains in the table.
        if (entry.kind == Kind::Number)
            entry.kind = Kind::Null;
    }
    SetText(kReasonKey, reason);
}

std::string BenchNode::GetReason() const
{
    const Entry* entry = Find(kReasonKey);
    return entry && entry->kind == Kind::Text ? entry->text : std::string();
}

const BenchNode::Entry* BenchNode::Find(const std::string& key) const
{
    for (const auto& entry : _entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

// Writes entries in the order they were first set and calls itself for nested nodes, all appending
// to one string.
void BenchNode::AppendJson(std::string& out) const
{
    out += '{';
    bool first = true;
    for (const auto& entry : _entries) {
        if (!first)
            out += ',';
        first = false;
        AppendJsonString(out, entry.key);
        out += ':';
        switch (entry.kind) {
        case Kind::Null: out += "null"; break;
        case Kind::Number: AppendJsonNumber(out, entry.number); break;
        case Kind::Text: AppendJsonString(out, entry.text); break;
        case Kind::Flag: out += entry.flag ? "true" : "false"; break;
        case Kind::Node: entry.node->AppendJson(out); break;
        }
    }
    out += '}';
}

std::string BenchNode::ToJson() const
{
    std::string out;
    AppendJson(out);
    return out;
}

std::string FormatEntryValue(const BenchNode::Entry& entry)
{
    switch (entry.kind) {
    case BenchNode::Kind::Null: return "n/a";
    case BenchNode::Kind::Text: return entry.text;
    case BenchNode::Kind::Flag: return entry.flag ? "yes" : "no";
    // Reached when one column has a nested node under a key that is a figure in another; the cell
    // stays blank.
    case BenchNode::Kind::Node: return "";
    case BenchNode::Kind::Number: break;
    }
    // The same rule as in the JSON, where such a number is null.
    if (!std::isfinite(entry.number))
        return "n/a";
    char buffer[64];
    // 1234.56 with one decimal gives "1234.6".
    std::snprintf(buffer, sizeof buffer, "%.*f", entry.decimals, entry.number);
    return buffer;
}

// Top-level plain entries come first and the scenarios last, wherever the "scenarios" node stands
// among them. Other top-level nodes are not shown.
std::string RenderTable(const BenchNode& report)
{
    std::string out;
    const BenchNode* scenarios = nullptr;
    for (const auto& entry : report.Entries()) {
        if (entry.kind != BenchNode::Kind::Node)
            out += LabelOf(entry) + ": " + FormatEntryValue(entry) + '\n';
        else if (entry.key == "scenarios")
            scenarios = entry.node.get();
    }
    out += '\n';
    if (!scenarios)
        return out;
    for (const auto& entry : scenarios->Entries()) {
        if (entry.kind == BenchNode::Kind::Node)
            RenderScenario(out, entry.key, *entry.node);
    }
    return out;
}

} // namespace qorvrbench
