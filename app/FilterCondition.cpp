#include "app/FilterCondition.h"

namespace {

constexpr const char16_t* kOperators[] = {u"<", u">", u"=", u"<=", u">=", u"<>"};

String FieldPart(const String& Text, const std::vector<TFilterField>& Fields) {
  if (Text.empty()) return String();
  for (const TFilterField& field : Fields)
    if (field.Item == Text) return field.Column;
  // Not a column of the table: compared as a text, never read as a name.
  return FilterLiteral(Text);
}

String OperatorPart(const String& Text) {
  if (Text.empty()) return String();
  for (const char16_t* op : kOperators)
    if (Text == op) return Text;
  // Typed text is no operator: quoted it is a literal where an operator
  // belongs, which the data set refuses.
  return FilterLiteral(Text);
}

String ConnectorPart(const String& Text) {
  if (Text.empty() || Text == u"And" || Text == u"Or") return Text;
  return FilterLiteral(Text);
}

}  // namespace

String FilterLiteral(const String& Text) {
  String quoted;
  quoted.reserve(Text.size() + 2);
  quoted += u'\'';
  for (char16_t c : Text) {
    quoted += c;
    if (c == u'\'') quoted += u'\'';
  }
  quoted += u'\'';
  return quoted;
}

String FilterLine(const TFilterRow& Row, const std::vector<TFilterField>& Fields) {
  const String fieldText = os::Trim(Row.Field);
  const String operatorText = os::Trim(Row.Operator);
  const String valueText = os::Trim(Row.Value);
  const String field = FieldPart(fieldText, Fields);
  const String op = OperatorPart(operatorText);
  String value;
  if (!valueText.empty())
    value = FilterLiteral(valueText);
  else if (!fieldText.empty() && !operatorText.empty())
    value = u"''";
  else
    value = Row.Value;  // empty, or only blanks
  const String connector = ConnectorPart(os::Trim(Row.Connector));
  if ((field + op + value + connector).empty()) return String();
  return field + u" " + op + u" " + value + u" " + connector;
}

String FilterText(const std::vector<String>& Lines) {
  String text;
  for (const String& line : Lines) text += os::Trim(line) + u" ";
  return os::Trim(text);
}
