/*
 * Keeps one point in time per script object and shows it as a time of day in local time or UTC.
 * Construct allocates a TIMEDATA record and hangs it on the object's private side; the methods and
 * property handlers that need it find it again through RecordOf, and Destroy frees it. SetFromArgs
 * fills the record for both the constructor and "set". Reading splits the stored time into fields
 * with BrokenDown, and changing an hour, minute or second puts the fields together again with
 * Rebuilt. Sleep uses no record.
 */
#include "admin/components/basics/component_time.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "admin/components/basics/clock_text.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_interfaces.h"

namespace {

// Marks a live record, so another Time is recognised by its record and not by
// its class name alone.
constexpr std::uint64_t kTimeRecordTag = 0x54494D4544415401ull;

// A fresh record already holds the current local time, so a constructor call without arguments
// needs no further work. While set is false, toString answers "empty" and another Time cannot copy
// from the record.
struct TIMEDATA {
    std::uint64_t tag = kTimeRecordTag;
    bool set = true;
    std::time_t when = std::time(nullptr);
    bool utc = false;
};

// Gives NULL for a missing private side, missing data or a foreign tag, so callers test the result
// before they use it.
TIMEDATA* RecordOf(ScriptPrivate* privateSide) {
    if (privateSide == nullptr) return nullptr;
    auto* record = static_cast<TIMEDATA*>(privateSide->GetPrivateData());
    return record != nullptr && record->tag == kTimeRecordTag ? record : nullptr;
}

// The _r calls fill the caller's own buffer, so the result does not share the static one that
// gmtime and localtime use.
std::tm BrokenDown(std::time_t when, bool utc) {
    std::tm parts{};
    if (utc)
        gmtime_r(&when, &parts);
    else
        localtime_r(&when, &parts);
    return parts;
}

// Fields read as UTC are rebuilt as UTC: mktime would read them as local time and
// shift a UTC time by the zone's offset.
std::time_t Rebuilt(std::tm parts, bool utc) {
    // -1 lets mktime work out daylight saving for the new time. With the old flag kept, changing
    // 01:30 to hour 12 on the day clocks go forward at 02:00 would give 13:30.
    parts.tm_isdst = -1;
    return utc ? timegm(&parts) : std::mktime(&parts);
}

// Accepts nothing (now, local), a boolean (now, in UTC when true), a text with an optional UTC
// boolean, or another Time.
bool SetFromArgs(ScriptPrivate* privateSide, ScriptArgs& args) {
    TIMEDATA* record = RecordOf(privateSide);
    if (record == nullptr) return false;
    // Emptied before the arguments are read, so a refused argument leaves the record unset instead
    // of holding its old time.
    record->set = false;
    record->when = 0;
    record->utc = false;
    std::time_t now = std::time(nullptr);
    bool utc = false;
    const ScriptValue* first = ScriptArg(args, 0);
    if (first == nullptr) {
        // the current time, local
    } else if (first->IsBool()) {
        const std::optional<bool> flag = ScriptValue_Bool(*first);
        if (!flag) return false;
        utc = *flag;
    } else if (first->IsString()) {
        if (args.size() >= 2) {
            const ScriptValue* second = ScriptArg(args, 1);
            // The second argument must be a real boolean; another kind fails the call instead of
            // being converted.
            if (!second->IsBool()) return false;
            utc = second->GetAsBool();
        }
        const std::optional<sstring> text = ScriptValue_Text(*first);
        if (!text || text->getLength() == 0) return false;
        const std::optional<ClockTime> clock = ClockText_Parse(text->c_str());
        if (!clock) return false;
        // The date is today's in the chosen zone and only the time of day is replaced: a clock of
        // 14, 30, 0 becomes today at 14:30:00. The same utc flag must serve both the split and the
        // rebuild.
        std::tm parts = BrokenDown(now, utc);
        parts.tm_hour = clock->hour;
        parts.tm_min = clock->minutes;
        parts.tm_sec = clock->seconds;
        now = Rebuilt(parts, utc);
    } else {
        ScriptObject* other = ScriptValue_Object(*first);
        if (other == nullptr || other->getCompName() != "Time") return false;
        ScriptShared* shared = privateSide->GetSharedPrivateMethods(other);
        const auto* source = shared != nullptr ? static_cast<const TIMEDATA*>(shared->GetPrivateData()) : nullptr;
        // An unset source has no time to hand over, so copying from it fails as well.
        if (source == nullptr || source->tag != kTimeRecordTag || !source->set) return false;
        now = source->when;
        utc = source->utc;
    }
    record->when = now;
    record->utc = utc;
    record->set = true;
    return true;
}

// The result is set only when arguments were given. If they are refused the object still has a
// record, but an unset one.
void Construct(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    if (privateSide == nullptr) return;
    // Attached first, because SetFromArgs finds the record through the private side.
    privateSide->SetPrivateData(new TIMEDATA());
    if (args.size() > 0) result.SetAsBool(SetFromArgs(privateSide, args));
}

// Clearing the private data makes a later RecordOf give NULL, so a second call returns early
// instead of freeing twice.
void Destroy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue&) {
    TIMEDATA* record = RecordOf(privateSide);
    if (record == nullptr) return;
    record->tag = 0;
    delete record;
    privateSide->SetPrivateData(nullptr);
}

void Set(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(SetFromArgs(privateSide, args));
}

void ToString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // Set in advance, so the early return for a missing or unset record answers "empty".
    result.SetAsString(sstring("empty"));
    const TIMEDATA* record = RecordOf(privateSide);
    if (record == nullptr || !record->set) return;
    // A missing argument, or one that does not convert, selects the 24-hour form.
    const std::optional<bool> twelve_hour = ScriptArg_Bool(args, 0);
    const std::tm parts = BrokenDown(record->when, record->utc);
    char text[64];
    if (twelve_hour && *twelve_hour) {
        // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM. The hour is padded with a
        // blank, so 13:05 prints as " 1:05 PM", without seconds.
        const int hour = parts.tm_hour == 0 ? 12 : parts.tm_hour > 12 ? parts.tm_hour - 12 : parts.tm_hour;
        std::snprintf(text, sizeof text, "%2d:%02d %s", hour, parts.tm_min, parts.tm_hour < 12 ? "AM" : "PM");
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    }
    result.SetAsString(sstring(text));
}

// Blocks the calling thread. No argument returns true at once; zero, a negative number or a value
// that is no integer returns false without sleeping.
void Sleep(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(true);
    if (args.size() == 0) return;
    const std::optional<int> milliseconds = ScriptArg_Integer(args, 0);
    if (!milliseconds || *milliseconds <= 0) {
        result.SetAsBool(false);
        return;
    }
    // nanosleep wants the nanoseconds below one second, hence the split: 1500 becomes 1 s and
    // 500000000 ns.
    timespec wanted{*milliseconds / 1000, static_cast<long>(*milliseconds % 1000) * 1000000L};
    timespec left{};
    // a signal does not cut the sleep short
    while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

// ---- properties ----

enum class TimeProperty { None, Utc, Hour, Minutes, Seconds };

// None stands for a name that is not text or not one of the four; the handlers below then do
// nothing with it.
TimeProperty PropertyOf(const ScriptValue& name) {
    const std::optional<sstring> text = ScriptValue_Text(name);
    if (!text) return TimeProperty::None;
    if (*text == "UTC") return TimeProperty::Utc;
    if (*text == "hour") return TimeProperty::Hour;
    if (*text == "minutes") return TimeProperty::Minutes;
    if (*text == "seconds") return TimeProperty::Seconds;
    return TimeProperty::None;
}

// Property handlers are registered without GuardedMethod, so each catches for itself: an exception
// leaving a noexcept function would end the process.
bool AddProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) noexcept {
    try {
        return !onClassObject && PropertyOf(name) != TimeProperty::None;
    } catch (...) {
        return false;
    }
}

// Fields are worked out from the stored time at each read. For an unknown name, the class object
// or a missing record, value is left as it came.
void GetProperty(LibManager&, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                 bool onClassObject) noexcept {
    try {
        const TIMEDATA* record = RecordOf(privateSide);
        if (onClassObject || record == nullptr) return;
        const std::tm parts = BrokenDown(record->when, record->utc);
        switch (PropertyOf(name)) {
            case TimeProperty::Utc: value.SetAsBool(record->utc); break;
            case TimeProperty::Hour: value.SetAsInt(parts.tm_hour); break;
            case TimeProperty::Minutes: value.SetAsInt(parts.tm_min); break;
            case TimeProperty::Seconds: value.SetAsInt(parts.tm_sec); break;
            case TimeProperty::None: break;
        }
    } catch (...) {
    }
}

// Has no result to report through, so a value that is refused leaves the record unchanged.
void SetProperty(LibManager&, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name,
                 const ScriptValue& value, bool onClassObject) noexcept {
    try {
        TIMEDATA* record = RecordOf(privateSide);
        if (onClassObject || record == nullptr) return;
        const TimeProperty property = PropertyOf(name);
        if (property == TimeProperty::None) return;
        if (property == TimeProperty::Utc) {
            // Only the view changes, not the moment: noon in a zone two hours ahead of UTC reads
            // as hour 10 once UTC is true.
            if (const std::optional<bool> flag = ScriptValue_Bool(value)) record->utc = *flag;
            return;
        }
        const std::optional<int> number = ScriptValue_Integer(value);
        const int limit = property == TimeProperty::Hour ? 23 : 59;
        // Checked here because mktime and timegm would accept hour 24 and roll it over into the
        // next day.
        if (!number || *number < 0 || *number > limit) return;
        std::tm parts = BrokenDown(record->when, record->utc);
        if (property == TimeProperty::Hour) parts.tm_hour = *number;
        if (property == TimeProperty::Minutes) parts.tm_min = *number;
        if (property == TimeProperty::Seconds) parts.tm_sec = *number;
        record->when = Rebuilt(parts, record->utc);
    } catch (...) {
    }
}

// Deleting a property leaves the record as it is.
void DeleteProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) noexcept {}

// What a script gets when a method throws; it matches that method's ordinary failure result.
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralEmpty(ScriptValue& result) { result.SetAsString(sstring("empty")); }

// sleep can also be called on the class itself, since it needs no instance record.
const ComponentMethod kTimeMethods[] = {
    {"set", &GuardedMethod<&Set, &NeutralFalse>, MethodScope::Instance},
    {"toString", &GuardedMethod<&ToString, &NeutralEmpty>, MethodScope::Instance},
    {"sleep", &GuardedMethod<&Sleep, &NeutralFalse>, MethodScope::InstanceAndStatic},
};

}  // namespace

// Stops at the first refusal; what was registered before it is not taken back.
bool Time_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&Construct>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&Destroy>)) return false;
    if (!ComponentFrame_AddMethods(scriptClass, kTimeMethods)) return false;
    return scriptClass->SetPropHandlers(&AddProperty, &GetProperty, &SetProperty, &DeleteProperty);
}
