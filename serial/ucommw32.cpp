#include "serial/ucommw32.h"

#include "serial/kernel32_api.h"

namespace {

// All zero-initialised: no constructor may run at load.
reglages actuels;
HANDLE port;
bool ouvert;
bool essaye;  // an open was attempted at `dernieressai`
DWORD dernieressai;
bool moderefuse;  // the mode string does not parse: no attempt can succeed
DCB etat;
COMMTIMEOUTS delais;
DWORD douteux;  // bytes still queued from a query that reported a receive error
std::uint32_t nouvertures;
std::uint8_t tampon[tailletampon];

// A break or an I/O error loses or garbles bytes as surely as an overrun.
constexpr DWORD erreursreception =
    CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_IOE;

ouverture abandonne(etape e)
{
    const ouverture o{e, GetLastError()};
    if (e != etape::creation)
        CloseHandle(port);
    return o;
}

bloc perdu()
{
    // The handle of an unplugged adapter never works again, even once it is
    // back: only a new open helps.
    fermecom();
    return {tampon, 0, verdict::perdu, true};
}

}  // namespace

ouverture ouvrecom(const reglages& r)
{
    fermecom();
    if (&r != &actuels)
        actuels = r;
    moderefuse = false;
    essaye = true;
    dernieressai = GetTickCount();
    port = CreateFileA(actuels.nomport, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return abandonne(etape::creation);
    // A step that fails leaves the port at settings nobody asked for.
    if (!SetupComm(port, 256, 256))
        return abandonne(etape::files);
    etat.DCBlength = sizeof etat;
    if (!GetCommState(port, &etat))
        return abandonne(etape::lecture);
    if (!BuildCommDCBA(actuels.modeport, &etat)) {
        moderefuse = true;
        return abandonne(etape::mode);
    }
    if (!SetCommState(port, &etat))
        return abandonne(etape::reglage);
    delais.ReadIntervalTimeout = 0;
    delais.ReadTotalTimeoutMultiplier = 0;
    delais.ReadTotalTimeoutConstant = actuels.delai;
    delais.WriteTotalTimeoutMultiplier = 0;
    delais.WriteTotalTimeoutConstant = actuels.delai;
    if (!SetCommTimeouts(port, &delais))
        return abandonne(etape::delais);
    // A new handle starts with empty queues: nothing left to suspect.
    douteux = 0;
    ouvert = true;
    ++nouvertures;
    return {etape::aucune, 0};
}

bool rouvrecom()
{
    if (ouvert)
        return true;
    if (moderefuse)
        return false;
    // Unsigned difference: right across the tick counter's wrap.
    if (essaye && GetTickCount() - dernieressai < intervalleouverture)
        return false;
    return ouvrecom(actuels).echec == etape::aucune;
}

void fermecom()
{
    if (!ouvert)
        return;
    CloseHandle(port);
    ouvert = false;
}

bool portouvert()
{
    return ouvert;
}

std::uint32_t ouvertures()
{
    return nouvertures;
}

std::uint32_t instantouverture()
{
    return dernieressai;
}

std::uint32_t duree(std::uint32_t caracteres)
{
    // Tenths of a bit per character: a start bit, the data, the parity,
    // one, one and a half or two stop bits.
    const std::uint32_t dixiemes =
        10u * (1u + etat.ByteSize + (etat.Parity != 0 ? 1u : 0u)) + (etat.StopBits == 0   ? 10u
                                                                     : etat.StopBits == 1 ? 15u
                                                                                          : 20u);
    if (etat.BaudRate == 0)
        return 1000;
    // A line's worth of characters: far from overflowing.
    const std::uint32_t bits = caracteres * dixiemes * 100u;
    return (bits + etat.BaudRate - 1) / etat.BaudRate;
}

std::uint32_t instant()
{
    return GetTickCount();
}

bloc litbloc()
{
    // A closed handle's value may already name something else.
    if (!ouvert)
        return {tampon, 0, verdict::perdu, true};
    DWORD erreurs = 0;
    COMSTAT statut{};
    if (!ClearCommError(port, &erreurs, &statut))
        return perdu();
    const DWORD compte = statut.cbInQue;
    DWORD alire = compte;
    verdict v = verdict::propre;
    if (erreurs & erreursreception) {
        // Whatever waits now may be garbled; so may the line in progress,
        // even with nothing waiting.
        douteux = alire;
        v = verdict::suspect;
    }
    // A block is wholly suspect or wholly clean: stop at the last suspect
    // byte. Suspect bytes the driver counted and never delivered do not make
    // an empty queue a sign of life.
    if (douteux > 0 && compte > 0) {
        v = verdict::suspect;
        if (alire > douteux)
            alire = douteux;
    }
    if (alire > tailletampon)
        alire = tailletampon;
    if (alire == 0)
        return {tampon, 0, v, true};
    DWORD lus = 0;
    if (!ReadFile(port, tampon, alire, &lus, nullptr))
        return perdu();
    douteux -= lus < douteux ? lus : douteux;
    // All that was counted is taken: what came since is the next poll's.
    // Fewer bytes than asked for: the driver counts some that no read
    // delivers, and asking again would only wait out the time-out.
    return {tampon, lus, v, lus < alire || alire == compte};
}
