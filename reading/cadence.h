// The reading's rules on time, told at the polls: a balance that streamed
// and fell silent has no mass to give, and the first line after an open is
// read whole when the balance was provably idle when the port opened.
#pragma once

#include <cstdint>

// Weight lines in a row, each at most this far (ms) after the one before:
// the balance streams. A weight line's time is the poll's that read it, so
// that the lines one poll reads are 0 ms apart.
constexpr std::uint32_t cadencecontinue = 1000;
constexpr std::uint8_t peseesencontinu = 3;
// Without a line for longer than this (ms), a streaming balance is silent.
constexpr std::uint32_t silencemax = 3000;

struct cadence {
    std::uint32_t ouverture;      // when the port opened, on the tick counter
    std::uint32_t ligne;          // the longest line's time at the port's speed (ms)
    bool attente;                 // nothing has come since the open
    bool lignes;                  // `derniereligne` holds a time
    std::uint32_t derniereligne;  // the latest poll that brought a line (or bytes spoiled)
    bool pesees;                  // `dernierepesee` holds a time
    std::uint32_t dernierepesee;  // the latest poll that brought a weight line
    std::uint8_t serie;           // weight lines in a row, each within `cadencecontinue`
                                  // (up to `peseesencontinu`)
};

// What a poll found.
struct sondage {
    bool octets;          // bytes came
    bool lignes;          // a line ended, or bytes came spoiled
    std::uint8_t pesees;  // weight lines among them, counted up to `acompter`
};

// A weight line the poll read: more than a series' worth tells nothing more.
inline void comptepesee(sondage& s)
{
    if (s.pesees < peseesencontinu)
        ++s.pesees;
}

enum class echeance : std::uint8_t {
    rien,
    silence,          // the balance streamed and fell silent: no mass; the line in progress goes
    premiereentiere,  // idle when the port opened: the first line is whole
};

// The port opened at `instant`; `ligne`: see `cadence`.
void ouverte(cadence& c, std::uint32_t instant, std::uint32_t ligne);

inline bool continu(const cadence& c)
{
    return c.serie >= peseesencontinu;
}

// How many of its weight lines a poll at `maintenant` must count (the
// newest first) to tell whether the balance streams: those the series
// lacks, or a new series' worth after a gap, and at least one, so that the
// poll is known to have read one. Tick differences are unsigned: right
// across the counter's wrap.
inline std::uint8_t acompter(const cadence& c, std::uint32_t maintenant)
{
    const bool suite = c.pesees && maintenant - c.dernierepesee <= cadencecontinue;
    const int manque = peseesencontinu - (suite ? c.serie : 0);
    return static_cast<std::uint8_t>(manque > 1 ? manque : 1);
}

// Whether the poll needs the time: `echeancede` takes it only then, so that
// a poll that finds nothing costs no more than the status query.
inline bool besoindutemps(const cadence& c, const sondage& s)
{
    return s.lignes || c.attente || continu(c);
}

echeance echeancede(cadence& c, const sondage& s, std::uint32_t maintenant);
