#pragma once
// The fixed description texts of the two settings-file units.

#include <string_view>

namespace inferium::units {

inline constexpr std::string_view settings_file_description =
    "unit level_settings_file; about \"Reads the numbers of its outputs from the sections of a "
    "settings file. The file is named by the settings text; a replacement field in it, such as "
    "{}, is filled with the number of the run, counted from 1, so that every run reads a file of "
    "its own, while a name without a field is read on the first run only and again after a run "
    "whose reload input is not zero. A section starts at a line that holds a bracketed level or "
    "tuning header, written in any letter case, and ends at the next line that holds an at sign. "
    "Inside a section a line made of one leading character, the name of an output, an equals sign "
    "and numbers separated by single spaces gives those numbers to that output: an array output "
    "takes them all in their order, a one-number output takes the first. Lines of other forms are "
    "ignored, and lines that name an output but hold something other than numbers are skipped "
    "with a warning. Outputs that the file does not name keep the values they had. The d_ml and "
    "level_gains arrays are widened to 32 equal entries when the unit is initialised, so that the "
    "unit that reads them always finds 32 values, and the trace lines of the known outputs are "
    "written on the first run after creation or after a reload only, while every other output is "
    "traced on every run. The known outputs are etr_bias, gain_bias, offset_table, contrast_gain, "
    "d_ml, level_gains and highlight_limit; an output of another name that the context declares "
    "is filled in the same way when the file names it. A missing file is only reported as a "
    "warning, and so is a settings text that is not a valid format text, which is then used as "
    "the file name as it stands. No run of the unit ever fails. For example, a file of the four "
    "lines [LEVEL], xd_ml=1 2 3, xgain_bias=0.5 7 and @ end gives d_ml the three values 1, 2 and "
    "3 and gain_bias the value 0.5, and leaves every other output as it was; a line such as "
    "xd_ml=1 two 3 in that section would be skipped with a warning that names the file and the "
    "line. Each trace line shows the unit's label, the output's name and its values as whole "
    "numbers, the values of an array joined by a comma and a space; the first trace line of a run "
    "shows the number of runs before it. The reload input is read on each run and is never "
    "cleared.\"; text settings = \"\"; input int32 reload_setting; output doubles etr_bias; output "
    "double gain_bias; output doubles offset_table; output double contrast_gain; output doubles "
    "d_ml; output doubles level_gains; output double highlight_limit;";
static_assert(settings_file_description.size() == 2510);

inline constexpr std::string_view plain_settings_file_description =
    "unit plain_settings_file; about \"Reads the numbers into the outputs of its context from the "
    "sections of a plain text settings file. The file is named by the settings text; a "
    "replacement field in the name is filled with the number of the run, counted from 1, so that "
    "each run reads its own file, and a name without a field is read on the first run only. A "
    "section starts at a line that begins with one or more hash signs and the word section "
    "followed by a digit, in any letter case, and ends at a line that holds an at sign. Inside a "
    "section a line of one leading character, an output name, an equals sign and numbers "
    "separated by single spaces gives those numbers to that output: an array output takes them "
    "all, a one-number output the first. The unit knows no output names of its own, so every "
    "output is traced on every run. A missing file and lines that cannot be read are only "
    "warnings; no run of the unit ever fails.\"; text settings = \"\"; output doubles values; output "
    "double value;";
static_assert(plain_settings_file_description.size() == 986);

}  // namespace inferium::units
