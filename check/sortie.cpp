#include "check/sortie.h"

#include "serial/kernel32_api.h"

namespace {

HANDLE console;
bool proprietaire;  // the console was made for the tool alone
// Written out at each line end or when full: one WriteFile per line.
char tampon[512];
std::size_t rempli;

// The row written last, from its `debutrangee`, left without its line end
// while it may repeat.
char precedente[sizeof tampon];
std::size_t longueurprecedente;
std::uint32_t fois;  // the row came this many times in a row
bool ouverte;        // a row awaits its count and line end
std::size_t debut;   // where the compared part of the row in `tampon` starts
bool marquee;        // `debut` holds for the row being written

void ecritbrut(const char* t, std::size_t n)
{
    DWORD ecrits = 0;
    if (n > 0)
        WriteFile(console, t, static_cast<DWORD>(n), &ecrits, nullptr);
}

void chiffres(std::uint64_t n, int largeurmin, char* t, std::size_t& k)
{
    char c[24];
    int m = 0;
    do {
        c[m++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 || m < largeurmin);
    while (m > 0)
        t[k++] = c[--m];
}

// The open row's count, if it repeated, and its line end.
void fermerangee()
{
    if (!ouverte)
        return;
    ouverte = false;
    char fin[32];
    std::size_t k = 0;
    if (fois > 1) {
        fin[k++] = ' ';
        fin[k++] = ' ';
        fin[k++] = 'x';
        chiffres(fois, 1, fin, k);
    }
    fin[k++] = '\r';
    fin[k++] = '\n';
    ecritbrut(fin, k);
}

void vide()
{
    fermerangee();
    ecritbrut(tampon, rempli);
    rempli = 0;
}

void met(char c)
{
    if (rempli == sizeof tampon) {
        // A row that long is written in pieces: it is not compared.
        marquee = false;
        vide();
    }
    tampon[rempli++] = c;
}

void nombre(std::uint64_t n, int largeurmin)
{
    char t[24];
    std::size_t k = 0;
    chiffres(n, largeurmin, t, k);
    ecrit(t, k);
}

// Whether the tool has the console to itself: started from Explorer, not
// from a prompt, and its output on the screen, not in a file.
bool consolepropre()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info))
        return false;
    // Windows XP and later count the processes on the console; Windows 95
    // and NT 4 lack the call, and their loader would refuse an import of it.
    using Liste = DWORD(WINAPI*)(LPDWORD, DWORD);
    const HMODULE noyau = GetModuleHandleA("kernel32.dll");
    const FARPROC f = noyau != nullptr ? GetProcAddress(noyau, "GetConsoleProcessList") : nullptr;
    if (f != nullptr) {
        DWORD processus[2];
        const DWORD n = reinterpret_cast<Liste>(reinterpret_cast<void (*)()>(f))(processus, 2);
        if (n > 0)
            return n == 1;
    }
    // A console made for the tool has nothing on it yet: the cursor is at
    // its top left. A prompt's leaves it below the command.
    return info.dwCursorPosition.X == 0 && info.dwCursorPosition.Y == 0;
}

}  // namespace

void ouvresortie()
{
    console = GetStdHandle(STD_OUTPUT_HANDLE);
    proprietaire = consolepropre();
}

void ecrit(const char* texte)
{
    while (*texte)
        met(*texte++);
}

void ecrit(const char* texte, std::size_t longueur)
{
    for (std::size_t i = 0; i < longueur; ++i)
        met(texte[i]);
}

void ecritentier(std::uint32_t n)
{
    nombre(n, 1);
}

void ecritnombre(std::uint32_t n, const char* un, const char* plusieurs)
{
    nombre(n, 1);
    met(' ');
    ecrit(n == 1 ? un : plusieurs);
}

void ecritgrammes(double g)
{
    if (g < 0) {
        met('-');
        g = -g;
    }
    if (!(g < 1e9)) {
        ecrit("(over a million kg)");
        return;
    }
    // Nine decimals, rounded once, then the trailing zeros dropped.
    const auto nanos = static_cast<std::uint64_t>(g * 1e9 + 0.5);
    nombre(nanos / 1000000000, 1);
    std::uint64_t reste = nanos % 1000000000;
    if (reste == 0)
        return;
    int decimales = 9;
    while (reste % 10 == 0) {
        reste /= 10;
        --decimales;
    }
    met('.');
    nombre(reste, decimales);
}

void ecritsecondes(std::uint32_t ms)
{
    nombre(ms / 1000, 1);
    met('.');
    nombre(ms % 1000, 3);
}

void ecritligne(const char* texte, std::size_t longueur)
{
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < longueur; ++i) {
        const auto c = static_cast<unsigned char>(texte[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            met(static_cast<char>(c));
        } else if (c == '\\') {
            ecrit("\\\\");
        } else {
            ecrit("\\x");
            met(hex[c >> 4]);
            met(hex[c & 15]);
        }
    }
}

void finligne()
{
    ecrit("\r\n");
    vide();
}

void debutrangee()
{
    debut = rempli;
    marquee = true;
}

void finrangee()
{
    const std::size_t n = marquee ? rempli - debut : 0;
    bool pareille = marquee && ouverte && n == longueurprecedente;
    for (std::size_t i = 0; pareille && i < n; ++i)
        pareille = tampon[debut + i] == precedente[i];
    if (pareille) {
        ++fois;
        rempli = 0;
        marquee = false;
        return;
    }
    // A row that could not be compared is never taken for a repeat.
    longueurprecedente = marquee ? n : sizeof precedente + 1;
    for (std::size_t i = 0; i < n; ++i)
        precedente[i] = tampon[debut + i];
    marquee = false;
    vide();
    ouverte = true;
    fois = 1;
}

void ecriterreur(std::uint32_t code)
{
    char texte[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, texte, sizeof texte, nullptr);
    while (n > 0 && (texte[n - 1] == '\r' || texte[n - 1] == '\n' || texte[n - 1] == ' '))
        --n;
    if (n > 0)
        ecrit(texte, n);
    else
        ecrit("Windows error");
    ecrit(" (error ");
    ecritentier(code);
    ecrit(")");
}

void fermesortie()
{
    vide();
    if (!proprietaire)
        return;
    const HANDLE clavier = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed while it listened do not close the window unread. Input
    // from a file: no key to wait for.
    if (!FlushConsoleInputBuffer(clavier))
        return;
    ecrit("press a key to close");
    vide();
    INPUT_RECORD e;
    DWORD n = 0;
    while (ReadConsoleInputA(clavier, &e, 1, &n))
        if (n == 1 && e.EventType == KEY_EVENT && e.Event.KeyEvent.bKeyDown)
            break;
}
