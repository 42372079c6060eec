#include "engine/client/ZelWireRecords.h"

#include "engine/client/ZelRemRequests.h"

using namespace zelclient;

namespace zelwire {

namespace {

template <class Record, class ToEntry>
TWireValue ListOf(const Record* Records, int32_t Count, ToEntry&& F) {
  std::vector<TWireValues> entries;
  for (int32_t i = 0; Records && i < Count; ++i) entries.push_back(F(Records[i]));
  return TWireValue::List(std::move(entries));
}

template <class Record, class FromEntry>
std::vector<Record> RecordsOf(const TWireValue& List, FromEntry&& F) {
  std::vector<Record> records(List.Items.size());
  for (size_t i = 0; i < records.size(); ++i) F(List.Items[i], records[i]);
  return records;
}

}  // namespace

TWireValue FieldList(const TZelFieldSpec* Fields, int32_t Count) {
  return ListOf(Fields, Count, [](const TZelFieldSpec& F) -> TWireValues {
    return {
        F.No,    WireText(F.Name),  F.Options,     WireText(F.RangeOrFormula), WireText(F.SelectOrLink), F.FldType,
        F.Param, F.InternalPosition, F.InternalSize};
  });
}

TWireValue KeyList(const TZelKeySpec* Keys, int32_t Count) {
  return ListOf(Keys, Count, [](const TZelKeySpec& K) -> TWireValues {
    return {int16_t(K.IsPrimaryKey ? 1 : 0), WireText(K.Name), WireText(K.Fields)};
  });
}

TWireValue CheckList(const TZelCheckSpec* Checks, int32_t Count) {
  return ListOf(Checks, Count, [](const TZelCheckSpec& C) -> TWireValues {
    return {C.ConstraintType, WireText(C.Name), WireText(C.SearchCondition)};
  });
}

TWireValues RuleValues(const TZelIntegrityRuleSpec& R) {
  return {WireText(R.Name),      WireText(R.MasterTable), WireText(R.MasterIndexSpec),
          WireText(R.IndexSpec), R.InsertAction,           R.UpdateAction,
          R.DeleteAction};
}

void RuleFromValues(const TWireValue* E, TZelIntegrityRuleSpec& R) {
  SetFieldText(R.Name, E[0].Text);
  SetFieldText(R.MasterTable, E[1].Text);
  SetFieldText(R.MasterIndexSpec, E[2].Text);
  SetFieldText(R.IndexSpec, E[3].Text);
  R.InsertAction = int16_t(E[4].Int);
  R.UpdateAction = int16_t(E[5].Int);
  R.DeleteAction = int16_t(E[6].Int);
}

TWireValue RuleList(const TZelIntegrityRuleSpec* Rules, int32_t Count) { return ListOf(Rules, Count, RuleValues); }

std::vector<TZelFieldSpec> FieldsOf(const TWireValue& List) {
  return RecordsOf<TZelFieldSpec>(List, [](const TWireValues& E, TZelFieldSpec& F) {
    F.No = int16_t(E[0].Int);
    SetFieldText(F.Name, E[1].Text);
    F.Options = uint8_t(E[2].Int);
    SetFieldText(F.RangeOrFormula, E[3].Text);
    SetFieldText(F.SelectOrLink, E[4].Text);
    F.FldType = int16_t(E[5].Int);
    F.Param = int32_t(E[6].Int);
    F.InternalPosition = int16_t(E[7].Int);
    F.InternalSize = int16_t(E[8].Int);
  });
}

std::vector<TZelKeySpec> KeysOf(const TWireValue& List) {
  return RecordsOf<TZelKeySpec>(List, [](const TWireValues& E, TZelKeySpec& K) {
    K.IsPrimaryKey = E[0].Int != 0;
    SetFieldText(K.Name, E[1].Text);
    SetFieldText(K.Fields, E[2].Text);
  });
}

std::vector<TZelCheckSpec> ChecksOf(const TWireValue& List) {
  return RecordsOf<TZelCheckSpec>(List, [](const TWireValues& E, TZelCheckSpec& C) {
    C.ConstraintType = int16_t(E[0].Int);
    SetFieldText(C.Name, E[1].Text);
    SetFieldText(C.SearchCondition, E[2].Text);
  });
}

std::vector<TZelIntegrityRuleSpec> RulesOf(const TWireValue& List) {
  return RecordsOf<TZelIntegrityRuleSpec>(
      List, [](const TWireValues& E, TZelIntegrityRuleSpec& R) { RuleFromValues(E.data(), R); });
}

}  // namespace zelwire
