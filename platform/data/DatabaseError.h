// `EDatabaseError`, the exception of every data-set state and argument
// check, and the texts it carries.
//
// `DatabaseError` prefixes the message with the name of the component it
// concerns ("Table1: Cannot perform this operation on a closed dataset");
// an unnamed component adds nothing.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void DatabaseError(const String& message, std::u16string_view componentName = {});
[[noreturn]] void DatabaseErrorFmt(std::u16string_view templ, const std::vector<os::FormatArg>& args,
                                   std::u16string_view componentName = {});

// The framework's message texts. The first seven are the platform's own texts
// that applications rely on; the rest are ours, written to say plainly what
// went wrong.
namespace data::msg {
inline constexpr char16_t kDataSetOpen[] = u"Cannot perform this operation on an open dataset";
inline constexpr char16_t kDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t kNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t kFieldRequired[] = u"Field '%s' must have a value";
inline constexpr char16_t kFieldReadOnly[] = u"Field '%s' cannot be modified";
inline constexpr char16_t kDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t kCircularDataLink[] = u"Circular datalinks are not allowed";

inline constexpr char16_t kDataSetEmpty[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t kFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t kParameterNotFound[] = u"Parameter '%s' not found";
inline constexpr char16_t kRecordNotFound[] = u"Record not found";
inline constexpr char16_t kDataSetMissing[] = u"Field '%s' has no dataset";
inline constexpr char16_t kFieldTypeMismatch[] =
    u"Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char16_t kFieldSizeMismatch[] =
    u"Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr char16_t kUnknownFieldType[] = u"Field '%s' is of an unknown type";
inline constexpr char16_t kDuplicateFieldName[] = u"Duplicate field name '%s'";
inline constexpr char16_t kDuplicateName[] = u"Duplicate name '%s' in %s";
inline constexpr char16_t kFieldIndexError[] = u"Field index %d out of range (0..%d)";
inline constexpr char16_t kFieldAccessError[] = u"Cannot access field '%s' as type %s";
inline constexpr char16_t kFieldValueError[] = u"Invalid value for field '%s'";
inline constexpr char16_t kInvalidIntegerValue[] = u"'%s' is not a valid integer value for field '%s'";
inline constexpr char16_t kInvalidFloatValue[] =
    u"'%s' is not a valid floating point value for field '%s'";
inline constexpr char16_t kInvalidBoolValue[] = u"'%s' is not a valid boolean value for field '%s'";
inline constexpr char16_t kInvalidDateValue[] = u"'%s' is not a valid date and time for field '%s'";
inline constexpr char16_t kInvalidGuidValue[] = u"'%s' is not a valid GUID for field '%s'";
inline constexpr char16_t kFieldRangeError[] =
    u"%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char16_t kNoBlobStreams[] = u"Dataset does not support blob fields";
inline constexpr char16_t kLookupInfoError[] = u"Lookup information for field '%s' is incomplete";
inline constexpr char16_t kFieldBindingBusy[] =
    u"Cannot add or remove fields of an open dataset";
inline constexpr char16_t kNotLookupCapable[] = u"Dataset does not support Lookup";
inline constexpr char16_t kFieldOwned[] =
    u"Field '%s' belongs to its dataset and cannot be owned by another component";
}  // namespace data::msg
