// The console facility: one output window on the 80x25 text screen in which text
// scrolls, a cursor relative to that window, the text attribute, writing texts
// and numbers, key test and read, line input, the speaker and a pause.
//
// Behaviour the programs rely on:
// - Setting the window moves the cursor to its top-left; positions are 1-based and
//   relative to the window; a move outside the window is ignored.
// - A character goes to the cursor in the current attribute and advances it; past
//   the right edge writing continues at column 1 of the next row; past the bottom
//   row the window scrolls up one row, the new row blank in the current attribute.
//   CR goes to column 1, LF to the next row, BS one column left, BEL beeps.
// - The attribute is background * 16 + foreground.
// - A key read returns 0 and then the scan code for an extended key.
//
// Writes, key tests, key reads, line input and pauses let the front end bring
// the screen up to date and look at the terminal, and may end the program
// there: Ctrl+C or a signal that ends the process throws the program-exit
// exception (ProgramExit, program.h), and the run time's checks end it with
// the I/O error report. Every caller allows for it: nothing is left half done
// that a destructor would not finish.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host::console {

void set_window(int x1, int y1, int x2, int y2);
void go_to(int x, int y);
int where_x();
int where_y();

void set_text_color(std::uint8_t colour);  // low nibble, plus blink for 16 and up
void set_background(std::uint8_t colour);  // bits 4-6
void set_attr(std::uint8_t attr);
std::uint8_t attr();

void clear();  // the window, in the current attribute; cursor home
void clear_to_eol();

void write(std::string_view bytes);  // code-page bytes
void write_char(char c);
void write_line(std::string_view bytes = {});  // then CR LF
void write_number(long long n);

bool key_pressed();
std::uint8_t read_key();
// Empties the keyboard buffer, keys the front end has not handed over yet
// included, without first showing what the program has drawn: a key typed once
// the new screen shows is kept for the read that follows.
void discard_keys();
// Reads a line with echo at the cursor: printable keys are echoed, Backspace erases,
// extended keys are ignored, Enter ends it (and moves to the next line).
std::string read_line(std::size_t max_chars = 127);

void tone_on(std::uint16_t hz);
void tone_off();
void pause_ms(std::uint32_t delay_ms);

}  // namespace host::console
