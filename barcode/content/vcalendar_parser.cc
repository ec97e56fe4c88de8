/*
 * Turns the content lines of a calendar text into one event record. ParseVCalendar checks the
 * prefix, walks the lines in order and hands the start and end values to ParseCalendarDateTime,
 * which cuts them at fixed offsets and has ParseDigits convert each piece. A date that does not
 * parse does not reject the text: the event is still claimed, with whatever parts were stored.
 */
#include "barcode/content/vcalendar_parser.h"

#include <limits>

#include "barcode/content/content_lines.h"
#include "barcode/text_util.h"

namespace barcode {

bool ParseDigits(const std::string& text, int32_t* out) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value stays close to the int32 limit and cannot
    // overflow, however long the text is: 2147483648 fails at its last digit.
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ParseCalendarDateTime(const std::string& text, CalendarDateTime* out) {
  const size_t n = text.size();
  if (n != 8 && n != 15 && n != 16) return false;
  if (n == 16 && text[15] != 'Z') return false;
  struct Part {
    size_t pos, size;
    int32_t* field;
  };
  const Part date[] = {{0, 4, &out->year}, {4, 2, &out->month}, {6, 2, &out->day}};
  for (const Part& p : date) {
    if (!ParseDigits(text.substr(p.pos, p.size), p.field)) return false;
  }
  if (n >= 15) {
    // The date is already stored here, so a wrong separator still leaves year, month and day set.
    if (text[8] != 'T') return false;
    const Part time[] = {{9, 2, &out->hours}, {11, 2, &out->minutes}, {13, 2, &out->seconds}};
    for (const Part& p : time) {
      if (!ParseDigits(text.substr(p.pos, p.size), p.field)) return false;
    }
  }
  out->isUtc = n == 16;
  out->rawValue = text;
  return true;
}

bool ParseVCalendar(BarcodeResult* result) {
  const std::string& raw = result->rawValue;
  if (!StartsWith(raw, "BEGIN:VCALENDAR") && !StartsWith(raw, "BEGIN:VEVENT")) return false;
  CalendarEvent& event = result->calendarEvent;
  for (const ContentLine& line : ParseContentLines(raw)) {
    if (line.name == "SUMMARY") {
      event.summary = line.value;
    } else if (line.name == "DESCRIPTION") {
      event.description = line.value;
    } else if (line.name == "LOCATION") {
      event.location = line.value;
    } else if (line.name == "ORGANIZER") {
      event.organizer = line.value;
    } else if (line.name == "STATUS") {
      event.status = line.value;
    } else if (line.name == "DTSTART") {
      ParseCalendarDateTime(line.value, &event.start);
    } else if (line.name == "DTEND") {
      ParseCalendarDateTime(line.value, &event.end);
    }
  }
  result->valueFormat = kValueCalendarEvent;
  result->displayValue = event.summary;
  return true;
}

}  // namespace barcode
