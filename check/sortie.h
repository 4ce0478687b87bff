// Console output for the check tool, without a C runtime: text, numbers,
// masses and a line from the balance shown byte for byte; rows that repeat
// shown once; and the wait for a key before a console of its own closes.
#pragma once

#include <cstddef>
#include <cstdint>

// Before anything is written: it tells whether the console is the tool's own.
void ouvresortie();
void ecrit(const char* texte);
void ecrit(const char* texte, std::size_t longueur);
void ecritentier(std::uint32_t n);
// "1 line", "2 lines".
void ecritnombre(std::uint32_t n, const char* un, const char* plusieurs);
// Grams with as many decimals as they need (at most nine).
void ecritgrammes(double g);
// Seconds and milliseconds from a millisecond count: "12.345".
void ecritsecondes(std::uint32_t ms);
// Printable bytes as they are, the others as \xNN.
void ecritligne(const char* texte, std::size_t longueur);
void finligne();

// A row that may repeat: what is written from `debutrangee` to `finrangee`
// is compared with the row before (its time, written before, is not). The
// same again is not written but counted, and the count ("  x24") ends the
// row once a different one or any other line comes.
void debutrangee();
void finrangee();

// The system's words for an error code, without its final line end.
void ecriterreur(std::uint32_t code);

// Started from Explorer, the tool's console window closes with it: it asks
// for a key first. Started from a prompt, or written to a file, it does not.
void fermesortie();
