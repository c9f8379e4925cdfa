// Form fields of page markup moved to and from the properties of a script object.
// Names, input types, attribute names and the values compared against property
// texts all compare without regard to case.
#include <utility>
#include <vector>

#include "admin/platform/services/host_services.h"
#include "admin/platform/services/script_value_scope.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/streams/datastream.h"
#include "runtime/text/sstring.h"

namespace {

bool SameName(const sstring& left, const char* right) { return left.comparei(right) == 0; }
bool SameText(const sstring& left, const sstring& right) { return left.comparei(right) == 0; }

int FindAttribute(const mlSection& tag, const char* name) {
    for (unsigned int index = 0;; ++index) {
        const mlAttr* attribute = tag.getAttr(index);
        if (attribute == nullptr) return -1;
        if (SameName(attribute->getLHS(), name)) return static_cast<int>(index);
    }
}

// The first attribute of that name; one present without a value reads as "1", an
// absent one as the empty text.
sstring ReadAttribute(const mlSection& tag, const char* name) {
    const int index = FindAttribute(tag, name);
    if (index < 0) return sstring();
    const sstring& value = tag.getAttr(static_cast<unsigned int>(index))->getRHS();
    return value.getLength() == 0 ? sstring("1") : value;
}

// The first attribute of that name as written. For "name" and "value" an empty
// one does not read as "1": name="" and value="" are empty, and so is a bare
// attribute, which the tree cannot tell from them (and which writing an empty
// value makes).
sstring ReadAsWritten(const mlSection& tag, const char* name) {
    const int index = FindAttribute(tag, name);
    return index < 0 ? sstring() : tag.getAttr(static_cast<unsigned int>(index))->getRHS();
}

// The property name of a field; a field with an empty name takes no part.
sstring ReadName(const mlSection& tag) { return ReadAsWritten(tag, "name"); }
sstring ReadValue(const mlSection& tag) { return ReadAsWritten(tag, "value"); }

// Removes the one attribute at the index and keeps the others in their order (the
// tree's own removal takes every attribute of a name and reorders the rest).
void RemoveAttributeAt(mlSection& tag, int index) {
    std::vector<std::pair<sstring, sstring>> kept;
    for (unsigned int position = 0; const mlAttr* attribute = tag.getAttr(position); ++position)
        if (static_cast<int>(position) != index) kept.emplace_back(attribute->getLHS(), attribute->getRHS());
    while (const mlAttr* attribute = tag.getAttr(0)) tag.removeAttr(sstring(attribute->getLHS()));
    for (const auto& [name, value] : kept) tag.addAttr(name, value);
}

// Changes the first attribute of that name (which takes the name as written here)
// or adds it at the end; an empty value leaves the attribute without one. Removal
// is a call of its own rather than a marker value, so that no property text can
// stand for it.
void WriteAttribute(mlSection& tag, const char* name, const sstring& value) {
    const int index = FindAttribute(tag, name);
    if (index < 0) {
        tag.addAttr(sstring(name), value);
        return;
    }
    tag.getAttr(static_cast<unsigned int>(index))->set(sstring(name), value);
}

void RemoveAttribute(mlSection& tag, const char* name) {
    const int index = FindAttribute(tag, name);
    if (index >= 0) RemoveAttributeAt(tag, index);
}

// Marks a choice ("checked", "selected") with a bare attribute, or clears it.
void WriteChoice(mlSection& tag, const char* name, bool chosen) {
    if (chosen)
        WriteAttribute(tag, name, sstring());
    else
        RemoveAttribute(tag, name);
}

enum class Field { None, Checkbox, Radio, TextInput, TextArea, Select };

Field FieldOf(mlSection& section) {
    if (!section.isSet() || !section.isTag() || section.getType() != mlTagElement) return Field::None;
    const sstring& name = section.getName();
    if (SameName(name, "textarea")) return Field::TextArea;
    if (SameName(name, "select")) return Field::Select;
    if (!SameName(name, "input")) return Field::None;
    const sstring type = ReadAttribute(section, "type");
    if (SameName(type, "checkbox")) return Field::Checkbox;
    if (SameName(type, "radio")) return Field::Radio;
    for (const char* text_type : {"text", "file", "password", "hidden"})
        if (SameName(type, text_type)) return Field::TextInput;
    return Field::None;
}

// The first child of a tag when it is text (or CDATA), else null.
mlSection* TextChild(mlSection& tag) {
    mlSection* child = tag.getChild(0);
    return child != nullptr && child->isSet() && !child->isTag() ? child : nullptr;
}

template <typename Visit>
void ForEachChildTag(mlSection& tag, Visit visit) {
    for (unsigned int index = 0; mlSection* child = tag.getChild(index); ++index)
        if (child->isSet() && child->isTag()) visit(*child);
}

template <typename Visit>
void ForEachOption(mlSection& select, Visit visit) {
    ForEachChildTag(select, [&](mlSection& child) {
        if (SameName(child.getName(), "option")) visit(child);
    });
}

// A rule applied to a section and then, in order, to every tag below it.
template <typename Rule>
void Walk(mlSection& section, Rule& rule) {
    if (!section.isSet() || !section.isTag()) return;
    rule(section);
    ForEachChildTag(section, [&](mlSection& child) { Walk(child, rule); });
}

template <typename Rule>
void WalkDocument(mlParser& parser, Rule& rule) {
    for (unsigned int index = 0; mlSection* section = parser.getSection(index); ++index) Walk(*section, rule);
}

struct AssignRule {
    ScriptObject& object;
    ScriptValue& value;

    void operator()(mlSection& section) {
        const Field field = FieldOf(section);
        if (field == Field::None) return;
        const sstring name = ReadName(section);
        if (name.getLength() == 0) return;
        switch (field) {
            case Field::Checkbox:
                if (ReadAttribute(section, "checked").getLength() != 0)
                    value.SetAsString(ReadValue(section));
                else
                    value.SetAsNull();
                break;
            case Field::Radio:
                if (ReadAttribute(section, "checked").getLength() == 0) return;
                value.SetAsString(ReadValue(section));
                break;
            case Field::TextInput:
                value.SetAsString(ReadValue(section));
                break;
            case Field::TextArea: {
                mlSection* text = TextChild(section);
                value.SetAsString(text != nullptr ? text->getData() : sstring());
                break;
            }
            case Field::Select: {
                // The last selected option wins, even one with an empty value; with
                // none selected, the first with a value.
                sstring chosen;
                bool selected = false;
                ForEachOption(section, [&](mlSection& option) {
                    if (ReadAttribute(option, "selected").getLength() != 0) {
                        chosen = ReadValue(option);
                        selected = true;
                    } else if (!selected && chosen.getLength() == 0) {
                        chosen = ReadValue(option);
                    }
                });
                value.SetAsString(chosen);
                break;
            }
            case Field::None:
                return;
        }
        object.SetProperty(name, value);
    }
};

struct QueryRule {
    ScriptObject& object;
    ScriptValue& value;

    void operator()(mlSection& section) {
        const Field field = FieldOf(section);
        if (field == Field::None) return;
        const sstring name = ReadName(section);
        if (name.getLength() == 0) return;
        if (!object.GetProperty(name, value) || value.IsNull())
            value.SetAsBool(false);
        else if (!value.IsString() && !value.IsInt() && !value.IsBool())
            value.SetAsNull();
        sstring text;
        if (value.IsInt())
            text = value.GetAsInt();
        else if (value.IsString())
            text = value.GetAsString();
        switch (field) {
            case Field::Checkbox:
            case Field::Radio: {
                const sstring own = ReadValue(section);
                if (own.getLength() == 0) return;
                WriteChoice(section, "checked", value.IsString() && SameText(text, own));
                return;
            }
            case Field::TextInput:
                WriteAttribute(section, "value", text);
                return;
            case Field::TextArea:
                // Kept as the text itself: writing the tree escapes & < and >, so a
                // page shows exactly the property's text.
                if (mlSection* child = TextChild(section)) child->setData(text);
                return;
            case Field::Select:
                if (!value.IsString()) return;
                ForEachOption(section, [&](mlSection& option) {
                    WriteChoice(option, "selected", SameText(ReadValue(option), text));
                });
                return;
            case Field::None:
                return;
        }
    }
};

struct EraseRule {
    ScriptObject& object;

    void operator()(mlSection& section) {
        const sstring name = ReadName(section);
        if (name.getLength() != 0) object.DeleteProperty(name);
    }
};

}  // namespace

const char* HostPluginFormProp::GetGuid() { return PLUGIN_FORMPROP_GUID; }

const sstring& HostPluginFormProp::GetDesc() {
    static const sstring description(
        "PluginFormProp:  This internal-use plugin manipulates HTML textstreams for handling form data");
    return description;
}

void HostPluginFormProp::AssignFormProperties(ScriptObject* object, const sstring& markup) {
    if (object == nullptr) return;
    sstring text(markup);
    datastream stream(text);
    mlParser parser(&stream);
    ScriptValueScope value(object);
    if (value.get() == nullptr) return;
    AssignRule assign{*object, *value.get()};
    WalkDocument(parser, assign);
}

void HostPluginFormProp::QueryFormProperties(ScriptObject* object, sstring& markup) {
    if (object == nullptr) return;
    sstring text(markup);
    datastream stream(text);
    mlParser parser(&stream);
    ScriptValueScope value(object);
    if (value.get() == nullptr) return;
    QueryRule query{*object, *value.get()};
    WalkDocument(parser, query);
    EraseRule erase{*object};
    WalkDocument(parser, erase);
    markup = parser.toString();
}
