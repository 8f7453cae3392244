#include "atom/Configuration.h"

#include <algorithm>

namespace quarnix::atom {

namespace {

struct ElementEntry {
    const char* symbol;
    const char* configuration;  ///< noble-gas core in brackets, then the outer subshells
};

// Ground configurations of the NIST LDA reference calculations (NIST Standard
// Reference Database 141; Kotochigova, Levine, Shirley, Stiles and Clark,
// Phys. Rev. A 55, 191 (1997)).  They follow the experimental ground
// configurations, e.g. 3d5 4s1 for Cr and 4f1 5d1 6s2 for Ce.
constexpr ElementEntry kElements[kMaxAtomicNumber] = {
    {"H", "1s1"},
    {"He", "1s2"},
    {"Li", "[He] 2s1"},
    {"Be", "[He] 2s2"},
    {"B", "[He] 2s2 2p1"},
    {"C", "[He] 2s2 2p2"},
    {"N", "[He] 2s2 2p3"},
    {"O", "[He] 2s2 2p4"},
    {"F", "[He] 2s2 2p5"},
    {"Ne", "[He] 2s2 2p6"},
    {"Na", "[Ne] 3s1"},
    {"Mg", "[Ne] 3s2"},
    {"Al", "[Ne] 3s2 3p1"},
    {"Si", "[Ne] 3s2 3p2"},
    {"P", "[Ne] 3s2 3p3"},
    {"S", "[Ne] 3s2 3p4"},
    {"Cl", "[Ne] 3s2 3p5"},
    {"Ar", "[Ne] 3s2 3p6"},
    {"K", "[Ar] 4s1"},
    {"Ca", "[Ar] 4s2"},
    {"Sc", "[Ar] 3d1 4s2"},
    {"Ti", "[Ar] 3d2 4s2"},
    {"V", "[Ar] 3d3 4s2"},
    {"Cr", "[Ar] 3d5 4s1"},
    {"Mn", "[Ar] 3d5 4s2"},
    {"Fe", "[Ar] 3d6 4s2"},
    {"Co", "[Ar] 3d7 4s2"},
    {"Ni", "[Ar] 3d8 4s2"},
    {"Cu", "[Ar] 3d10 4s1"},
    {"Zn", "[Ar] 3d10 4s2"},
    {"Ga", "[Ar] 3d10 4s2 4p1"},
    {"Ge", "[Ar] 3d10 4s2 4p2"},
    {"As", "[Ar] 3d10 4s2 4p3"},
    {"Se", "[Ar] 3d10 4s2 4p4"},
    {"Br", "[Ar] 3d10 4s2 4p5"},
    {"Kr", "[Ar] 3d10 4s2 4p6"},
    {"Rb", "[Kr] 5s1"},
    {"Sr", "[Kr] 5s2"},
    {"Y", "[Kr] 4d1 5s2"},
    {"Zr", "[Kr] 4d2 5s2"},
    {"Nb", "[Kr] 4d4 5s1"},
    {"Mo", "[Kr] 4d5 5s1"},
    {"Tc", "[Kr] 4d5 5s2"},
    {"Ru", "[Kr] 4d7 5s1"},
    {"Rh", "[Kr] 4d8 5s1"},
    {"Pd", "[Kr] 4d10"},
    {"Ag", "[Kr] 4d10 5s1"},
    {"Cd", "[Kr] 4d10 5s2"},
    {"In", "[Kr] 4d10 5s2 5p1"},
    {"Sn", "[Kr] 4d10 5s2 5p2"},
    {"Sb", "[Kr] 4d10 5s2 5p3"},
    {"Te", "[Kr] 4d10 5s2 5p4"},
    {"I", "[Kr] 4d10 5s2 5p5"},
    {"Xe", "[Kr] 4d10 5s2 5p6"},
    {"Cs", "[Xe] 6s1"},
    {"Ba", "[Xe] 6s2"},
    {"La", "[Xe] 5d1 6s2"},
    {"Ce", "[Xe] 4f1 5d1 6s2"},
    {"Pr", "[Xe] 4f3 6s2"},
    {"Nd", "[Xe] 4f4 6s2"},
    {"Pm", "[Xe] 4f5 6s2"},
    {"Sm", "[Xe] 4f6 6s2"},
    {"Eu", "[Xe] 4f7 6s2"},
    {"Gd", "[Xe] 4f7 5d1 6s2"},
    {"Tb", "[Xe] 4f9 6s2"},
    {"Dy", "[Xe] 4f10 6s2"},
    {"Ho", "[Xe] 4f11 6s2"},
    {"Er", "[Xe] 4f12 6s2"},
    {"Tm", "[Xe] 4f13 6s2"},
    {"Yb", "[Xe] 4f14 6s2"},
    {"Lu", "[Xe] 4f14 5d1 6s2"},
    {"Hf", "[Xe] 4f14 5d2 6s2"},
    {"Ta", "[Xe] 4f14 5d3 6s2"},
    {"W", "[Xe] 4f14 5d4 6s2"},
    {"Re", "[Xe] 4f14 5d5 6s2"},
    {"Os", "[Xe] 4f14 5d6 6s2"},
    {"Ir", "[Xe] 4f14 5d7 6s2"},
    {"Pt", "[Xe] 4f14 5d9 6s1"},
    {"Au", "[Xe] 4f14 5d10 6s1"},
    {"Hg", "[Xe] 4f14 5d10 6s2"},
    {"Tl", "[Xe] 4f14 5d10 6s2 6p1"},
    {"Pb", "[Xe] 4f14 5d10 6s2 6p2"},
    {"Bi", "[Xe] 4f14 5d10 6s2 6p3"},
    {"Po", "[Xe] 4f14 5d10 6s2 6p4"},
    {"At", "[Xe] 4f14 5d10 6s2 6p5"},
    {"Rn", "[Xe] 4f14 5d10 6s2 6p6"},
    {"Fr", "[Rn] 7s1"},
    {"Ra", "[Rn] 7s2"},
    {"Ac", "[Rn] 6d1 7s2"},
    {"Th", "[Rn] 6d2 7s2"},
    {"Pa", "[Rn] 5f2 6d1 7s2"},
    {"U", "[Rn] 5f3 6d1 7s2"},
};

bool KnownAtomicNumber(int atomic_number) {
    return atomic_number >= 1 && atomic_number <= kMaxAtomicNumber;
}

/// l of a spectroscopic letter of the table above (s, p, d or f).
int LetterToL(char letter) {
    switch (letter) {
    case 'p': return 1;
    case 'd': return 2;
    case 'f': return 3;
    default: return 0;
    }
}

/// Adds the shells of a text such as "[Ar] 3d10 4s2" to `shells`.
void AppendShells(std::string_view text, std::vector<Shell>& shells) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.front() == '[') {
            const std::string_view core = token.substr(1, token.size() - 2);
            for (int z = 1; z <= kMaxAtomicNumber; ++z) {
                if (core == kElements[z - 1].symbol) {
                    AppendShells(kElements[z - 1].configuration, shells);
                    break;
                }
            }
            continue;
        }
        Shell shell;
        shell.n = token[0] - '0';
        shell.l = LetterToL(token[1]);
        int electrons = 0;
        for (const char digit : token.substr(2)) electrons = 10 * electrons + (digit - '0');
        shell.occupation = electrons;
        shells.push_back(shell);
    }
}

}  // namespace

std::string_view ElementSymbol(int atomic_number) {
    if (!KnownAtomicNumber(atomic_number)) return {};
    return kElements[atomic_number - 1].symbol;
}

std::vector<Shell> GroundConfiguration(int atomic_number) {
    std::vector<Shell> shells;
    if (!KnownAtomicNumber(atomic_number)) return shells;
    AppendShells(kElements[atomic_number - 1].configuration, shells);
    std::stable_sort(shells.begin(), shells.end(), [](const Shell& a, const Shell& b) {
        return a.n != b.n ? a.n < b.n : a.l < b.l;
    });
    return shells;
}

char OrbitalLetter(int l) {
    static constexpr char kLetters[] = "spdfghik";
    return (l >= 0 && l < 8) ? kLetters[l] : '?';
}

std::string FormatConfiguration(const std::vector<Shell>& shells) {
    std::string text;
    for (const Shell& shell : shells) {
        if (!text.empty()) text += ' ';
        text += std::to_string(shell.n);
        text += OrbitalLetter(shell.l);
        text += std::to_string(static_cast<int>(shell.occupation));
    }
    return text;
}

}  // namespace quarnix::atom
