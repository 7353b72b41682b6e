/* Cutting code text into commands and operands. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfg_asm.h"
#include "cfg_optab.h"
#include "cfg_parse.h"

namespace {

int is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/* Finds the end of the command at text: a newline or ';' outside quotes. A
 * '#' outside quotes starts a comment that runs to the same ends. Returns the
 * end of the command's own text; *next is where the following one starts. */
const char *command_end(const char *text, const char **next, int *unclosed)
{
    const char *at = text;
    const char *comment = nullptr;
    int quoted = 0;
    for (; *at; ++at) {
        const char c = *at;
        if (comment) {
            if (c == '\n' || c == ';')
                break;
        } else if (quoted) {
            if (c == '\\' && at[1])
                ++at;
            else if (c == '"')
                quoted = 0;
        } else if (c == '\n' || c == ';') {
            break;
        } else if (c == '"') {
            quoted = 1;
        } else if (c == '#') {
            comment = at;
        }
    }
    *next = *at ? at + 1 : at;
    *unclosed = quoted;
    return comment ? comment : at;
}

/* Cuts the next operand out of the writable command text (NUL-terminating
 * it in place) and returns where the one after it starts. */
char *cut_operand(char *at, int *quoted, char **text)
{
    *quoted = *at == '"';
    if (*quoted)
        ++at;
    *text = at;
    while (*at && (*quoted ? *at != '"' : !is_blank(*at)))
        at += at[0] == '\\' && at[1] ? 2 : 1;
    if (*at)
        *at++ = '\0';
    return at;
}

void assemble_one(pinfo *p, std::string &command)
{
    char *at = &command[0];
    char *mnemonic;
    int quoted;
    at = cut_operand(at, &quoted, &mnemonic);
    kxc_operand operands[KXC_MAX_OPERANDS];
    int count = 0;
    for (;;) {
        while (is_blank(*at))
            ++at;
        if (!*at)
            break;
        if (count == KXC_MAX_OPERANDS) {
            errf(p, "%s", "cmd too long in one line");
            break;
        }
        char *text;
        at = cut_operand(at, &quoted, &text);
        kxc_operand &operand = operands[count++];
        operand.text = text;
        int number;
        if (quoted) {
            operand.kind = KXC_ARG_STRING;
            operand.value = uint32_t(addstr_nt(p, text));
        } else if (isreg(p, text, &number)) {
            operand.kind = text[0] == 't' ? KXC_ARG_TABLE : KXC_ARG_REGISTER;
            operand.value = uint32_t(number);
        } else {
            operand.kind = KXC_ARG_NUMBER;
            operand.value = uint32_t(strtoul(text, nullptr, 0));
        }
    }
    kxc_assemble_command(p, mnemonic, operands, count);
}

} // namespace

int isreg(pinfo *p, const char *text, int *number)
{
    const char kind = text[0];
    if ((kind != 'b' && kind != 'r' && kind != 'c' && kind != 't') || text[1] < '0' || text[1] > '9')
        return 0;
    if (text[2] && !is_blank(text[2])) {
        errf(p, "invalid register %s", text);
        return 0;
    }
    const int digit = text[1] - '0';
    if (digit > 7)
        errf(p, "%s", "invalid register");
    *number = kind == 'c' ? digit + 8 : digit;
    return 1;
}

void kxc_assemble_code(pinfo *p, const char *text)
{
    const char *at = text;
    while (*at) {
        while (is_blank(*at))
            ++at;
        const char *next;
        int unclosed;
        const char *end = command_end(at, &next, &unclosed);
        while (end > at && is_blank(end[-1]))
            --end;
        if (end > at) {
            std::string command(at, size_t(end - at));
            if (unclosed)
                notef(p, "missing end quote on cmd %s", command.c_str());
            assemble_one(p, command);
            /* Code text is policy text: leave none of it in freed memory. */
            memset(&command[0], 0, command.size());
        }
        at = next;
    }
}
