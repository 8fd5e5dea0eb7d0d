// Reads one line of a ship's tank summary (tab-separated cells: designation, column B,
// frame, board, deck, volume, permeability) with tankload's record model and prints
// the INSERT statement for the table FromExcel. The line is the first argument, or a
// sample line.

#include <iostream>
#include <string>

#include "platform/Variant.h"
#include "record/Znsrec.h"

int main(int argc, char** argv) {
  const std::string line = argc > 1 ? argv[1] : "ЦП-1\t\t12-18\tЛБ\t2\t15,5\t0.98";

  TZnFFSRecord record;
  // The tank that the header line above named: not read from the line, but stored.
  TZnFFSField* tank = record.Add("Tank", "str", false, Variant::Null(), Variant::Null(), true);
  tank->SetAsString("Цистерна питьевой воды");
  record.Add("Designation", "str");
  // Column B marks lines that are no tank entries; it is read but not stored.
  record.Add("ColumnB", "str", true, Variant::Null(), Variant::Null(), false);
  record.Add("Frame", "str");
  record.Add("Board", "str");
  record.Add("Deck", "str");
  record.Add("Volume", "flt")->Format = "0.00";
  record.Add("Fperm", "flt")->Format = "0.00";

  if (!record.ScanString(line, '\t')) {
    std::cerr << "summary_line: a blank line\n";
    return 1;
  }
  std::cout << record.InsertSQL("FromExcel") << '\n';
  return 0;
}
