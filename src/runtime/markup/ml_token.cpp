/*
 * Holds two constant tables: the markup openers and closers with their scan classes, and the
 * entity names. A row's last number adds up the bits of the modes that switch it off. The 6 of "<"
 * is CData 2 plus comment 4, so it is off in both; the 10 of "-->" is CData 2 plus text 8, so it
 * still matches in comment mode, as 10 & 4 is 0.
 */
#include "runtime/markup/ml_token.h"

// Longer openers stand before the shorter ones they begin with: the first row
// that matches wins.
const mlTokenRow aTOKENS[kTokenRowCount] = {
    {1, "<![CDATA[", 9, 6}, {2, "<!--#", 5, 6}, {3, "<!--", 4, 6}, {4, "<!", 2, 6},
    {5, "</", 2, 6},        {6, "<?", 2, 6},    {7, "<", 1, 6},    {8, "]]>", 3, 4},
    {9, "-->", 3, 10},      {10, "/>", 2, 14},  {11, "?>", 2, 14}, {12, ">", 1, 14},
    {13, "=", 1, 14},
};

// Case and position both matter: "Agrave" at index 31 is code 192, "agrave" at 63 is 224.
// Inserting or dropping a name shifts the code of each one after it.
const char* const aCharPhrases[96] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",
    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",
    "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",
    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash",
    "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
    "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash",
    "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",   "",
};
