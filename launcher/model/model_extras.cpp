// Per-console extras: memory cards and multitap (this system), and the cartridge consoles'
// Transfer Pak, battery save, MSU-1, solar sensor, scaling, HD pack, Zapper, password and ROM
// patch options, each inert unless the host offers it.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "core/atomic_file.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/model/launcher_writes.h"
#include "launcher/util/digests.h"
#include "launcher/util/memcard_format.h"
#include "launcher/util/rom_patch.h"

// Keeps the launcher's per-console options, mostly as small setters and toggles that edit the
// model and its settings on the launcher's thread. The heavier paths are memory cards, game
// passwords and ROM patches. A card path chosen or a card created goes to a background read or
// write, whose callback brings the result back to the model if the slot still fits it. Passwords
// go to a text file or a checked record inside a save, and are read back after writing. Patching
// reads the ROM and the patch whole, applies one to the other and writes the result to a separate
// file, so the source ROM stays as it was.
void (*launcher_binds_zapper_hook)(int mouse, int crosshair) = nullptr;

static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Returns the settings' own buffer, so callers both read and overwrite the choice through it. Slot
// 0 is card 1 and any other value is card 2, so callers check the slot first; 1 - slot then names
// the other one.
static char *card_path(LauncherModel *m, int slot) {
  return slot == 0 ? m->settings.memcard1_path : m->settings.memcard2_path;
}

// Inspects the chosen card at once on the calling thread, unlike the path taken when a card is
// chosen. With no inspector, no path or a failed read it returns before touching the model, so the
// earlier mask and flags stay.
void lm_inspect_memcard(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  const char *path = card_path(m, slot);
  if (!m->memcard_inspect || !path[0]) return;
  OrlixLauncherCMemcard r;
  std::memset(&r, 0, sizeof r);
  if (!m->memcard_inspect(path, &r)) return;
  uint16_t mask = 0;
  // One bit per block, block 0 in the lowest: blocks 0 and 2 in use give 1 + 4 = 5.
  for (int i = 0; i < 15; ++i)
    if (r.block_used[i]) mask |= uint16_t(1u << i);
  m->memcard_used_mask[slot] = mask;
  m->memcard_inspected[slot] = 1;
  m->memcard_formatted[slot] = r.formatted ? 1 : 0;
}

void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  int &e = slot == 0 ? m->settings.memcard1_enabled : m->settings.memcard2_enabled;
  e = e ? 0 : 1;
}

// Whether two card paths name one file (the same text, or two names of it).
static bool same_card_file(const char *a, const char *b) {
  if (!a[0] || !b[0]) return false;
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  // Comparing device and inode catches a symbolic or hard link to the same card. If either file
  // can't be looked up, the two count as different.
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What a new card's write found: the card as the host reads it back, and whether the other slot
// names the same file (it then holds the new card too). Both are read on the writer's thread.
struct NewCard {
  // Filled by the body on its own thread and read by the ended callback only after the body is
  // done, so the shared object needs no lock.
  OrlixLauncherCMemcard read{};
  bool read_ok = false, other_is_same = false;
  std::string unreadable;  // why a chosen card's file could not be read
};

// Why the file at path cannot be read, or "" when it can or is not there yet (the game makes a
// card that is missing). A card the host found no card in is asked this: a file its folder
// refuses would otherwise look like a blank card.
static std::string read_refusal(const char *path) {
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  const int fd = psx_open_regular_file(path, &status, &why);
  // A missing file gives an empty reason, as the game can still create it; other failures to open
  // keep the reason given.
  if (fd < 0) return status == PsxFileStatus::Missing ? "" : why;
  char byte = 0;
  ssize_t got = 0;
  // Opening alone does not prove that the data can be read, so one byte is tried. A read broken
  // off by a signal is simply repeated.
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  // Kept before close, which may change errno.
  const int err = errno;
  ::close(fd);
  // An empty file gives 0 bytes and no error, so it counts as readable here.
  return got < 0 ? std::strerror(err) : "";
}

// Clears the slot's state before looking at the result, so a failed read shows no blocks instead
// of those of the card before.
static void show_read(LauncherModel *m, int slot, const NewCard &card) {
  m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
  m->memcard_used_mask[slot] = 0;
  if (!card.read_ok) return;
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (card.read.block_used[i]) mask |= uint16_t(1u << i);
  m->memcard_used_mask[slot] = mask;
  m->memcard_inspected[slot] = 1;
  m->memcard_formatted[slot] = card.read.formatted ? 1 : 0;
}

// Used after a new card was written: the slot counts as created even when there is no inspector or
// the read back failed, and its blocks are then shown as unknown.
static void take_inspection(LauncherModel *m, int slot, const NewCard &card) {
  m->memcard_created[slot] = 1;
  show_read(m, slot, card);
}

void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
  if (!m || slot < 0 || slot > 1) return;
  // A refused path leaves the slot as it was; the refusal has already set the notice.
  if (launcher_model_refuse_unkept_path(m, slot == 0 ? "Memory card 1" : "Memory card 2", nullptr, path)) return;
  lm_copy(card_path(m, slot), 512, path);
  // Cleared before the read starts, so that the former card's blocks are not shown under the new
  // name while the folder is slow to answer.
  m->memcard_created[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
  m->memcard_used_mask[slot] = 0;
  // Taken from the slot after the copy, not from the argument: the callback compares this text
  // with the slot, and a path shortened to fit the buffer must still match.
  const std::string file = card_path(m, slot);
  // Copied out here so that the body never touches the model from the other thread.
  const auto inspect = m->memcard_inspect;
  if (!inspect || file.empty()) return;
  // Read off the launcher's thread: the card's folder may not answer. The blocks are shown once
  // read, for the card still chosen in that slot.
  const auto card = std::make_shared<NewCard>();
  const size_t cut = file.find_last_of('/');
  // Each slot has its own kind, so a second choice for slot 0 overtakes the first while a read for
  // slot 1 goes on.
  launcher_read_later(
      m, slot == 0 ? "card 1" : "card 2",
      "memory card " + std::to_string(slot + 1) + ", " +
          psx_shown_text(cut == std::string::npos ? file : file.substr(cut + 1)),
      [file, inspect, card] {
        card->read_ok = inspect(file.c_str(), &card->read);
        // A file can be unformatted or impossible to read, and both look alike to the inspector,
        // so the reason is looked for only when no formatted card was found.
        if (!card->read_ok || !card->read.formatted) card->unreadable = read_refusal(file.c_str());
      },
      [slot, file, card](LauncherModel *now) {
        // The answer is dropped when the window has gone or the slot names another file by now.
        if (!now || file != card_path(now, slot)) return;
        show_read(now, slot, *card);
        if (card->unreadable.empty()) return;
        const std::string text = "Memory card " + std::to_string(slot + 1) + " \"" + psx_shown_text(file) +
                                 "\" can't be read: " + card->unreadable + ".";
        launcher_model_set_notice(now, text.c_str());
      });
}

// Formats a card file through the write worker and puts it in the slot only after that succeeded.
// Until then, and after a failure, the slot keeps its former path.
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
  if (!m || slot < 0 || slot > 1 || !path || !path[0]) return;
  if (launcher_model_refuse_unkept_path(m, slot == 0 ? "Memory card 1" : "Memory card 2", nullptr, path)) return;
  // Made, read back and compared off the launcher's thread: the card's folder may not answer.
  const std::string file = path, other = card_path(m, 1 - slot);
  const auto inspect = m->memcard_inspect;
  const auto card = std::make_shared<NewCard>();
  const size_t cut = file.find_last_of('/');
  launcher_write_later(
      m, file, cut == std::string::npos ? file : file.substr(cut + 1),
      [file, other, inspect, card](std::string *, int *err) {
        // The formatter's errno is passed on at once, before another call can change it; the
        // failure text and its advice are both chosen from it.
        if (orlixui_memcard_format_file(file.c_str()) != 0) {
          *err = errno;
          return false;
        }
        card->read_ok = inspect && inspect(file.c_str(), &card->read);
        // Compared after the write, because a new file has no inode to compare until it exists.
        card->other_is_same = same_card_file(other.c_str(), file.c_str());
        return true;
      },
      [slot, file, card](LauncherModel *now, const PsxWriteOutcome &o) {
        if (!o.ok) {
          const std::string text = "Memory card " + std::to_string(slot + 1) + " was not created: " +
                                   psx_shown_text(file) + " could not be written (" + launcher_write_cause(o) +
                                   "). The card chosen before stays in use; " + launcher_model_write_advice(o.err) +
                                   " and make the card again.";
          // The model may be null here when the window has closed. The text still goes to standard
          // error, and setting the notice does nothing without a model.
          launcher_model_say_not_written(now, text.c_str());
          return;
        }
        if (!now) return;
        lm_copy(card_path(now, slot), 512, file.c_str());
        take_inspection(now, slot, *card);
        // When both slots name one file, formatting it also emptied the other slot's card, so that
        // slot must show the new blocks too.
        if (card->other_is_same) take_inspection(now, 1 - slot, *card);
      });
}

// Without a profile this is false, so the multitap options need a host that names its system.
static bool psx_profile(const LauncherModel *m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }

int launcher_model_multitap_available(const LauncherModel *m) { return m && m->player_count > 2 && psx_profile(m); }

int launcher_model_multitap_enabled(const LauncherModel *m) {
  return launcher_model_multitap_available(m) && m->settings.multitap;
}

void launcher_model_toggle_multitap(LauncherModel *m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  // With multitap off only two players are visible, so a selection of 2 or higher is moved back to
  // 1, the second player counted from 0.
  if (!m->settings.multitap && m->config_player > 1) m->config_player = 1;
}

// The host's player count held to 1 to 8, then cut to 2 for this system without multitap. A count
// of 5 gives 2 with multitap off and 5 with it on; under another profile it stays 5.
int launcher_model_visible_player_count(const LauncherModel *m) {
  if (!m) return 1;
  int n = clampi(m->player_count, 1, 8);
  if (psx_profile(m) && !m->settings.multitap && n > 2) n = 2;
  return n;
}

// Analog through the multitap is offered when the host allows analog or the default pad mode is
// something other than 2. Whether multitap is switched on at the moment plays no part.
int launcher_model_multitap_analog_available(const LauncherModel *m) {
  return m && m->player_count > 2 && (m->analog_allowed || m->default_pad_mode != 2) && psx_profile(m);
}

int launcher_model_multitap_analog_enabled(const LauncherModel *m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

// --- Transfer Pak ---

static bool tpak_index_ok(const LauncherModel *m, int i) { return m && i >= 0 && i < m->tpak_count && i < 4; }

// Refreshes what is known of one Transfer Pak cartridge. The old info is cleared first, so an
// index with no ROM, no checker or a failed check ends as not valid.
void lm_inspect_tpak(LauncherModel *m, int i) {
  if (!tpak_index_ok(m, i)) return;
  std::memset(m->tpak_info[i], 0, sizeof m->tpak_info[i]);
  m->tpak_info_valid[i] = 0;
  const char *rom = m->settings.tpak_rom_paths[i];
  if (!m->tpak_check || !rom[0]) return;
  // The checker fills this local block, and it reaches the model only on success, so a half-filled
  // answer is never kept.
  unsigned char info[152] = {};
  // An unset save is passed as null, not as an empty path.
  const char *save = m->settings.tpak_save_paths[i][0] ? m->settings.tpak_save_paths[i] : nullptr;
  if (m->tpak_check(rom, save, info)) {
    std::memcpy(m->tpak_info[i], info, sizeof info);
    m->tpak_info_valid[i] = 1;
  }
}

void launcher_model_set_tpak_rom(LauncherModel *m, int i, const char *path) {
  if (!tpak_index_ok(m, i)) return;
  lm_copy(m->settings.tpak_rom_paths[i], 512, path);
  // Choosing a ROM switches the pak on even if it was switched off by hand; an empty path leaves
  // the switch alone.
  if (m->settings.tpak_rom_paths[i][0]) m->settings.tpak_enabled[i] = 1;
  lm_inspect_tpak(m, i);
}

void launcher_model_set_tpak_save(LauncherModel *m, int i, const char *path) {
  if (!tpak_index_ok(m, i)) return;
  lm_copy(m->settings.tpak_save_paths[i], 512, path);
  lm_inspect_tpak(m, i);
}

void launcher_model_clear_tpak(LauncherModel *m, int i) {
  if (!tpak_index_ok(m, i)) return;
  m->settings.tpak_rom_paths[i][0] = m->settings.tpak_save_paths[i][0] = '\0';
  // Back to 0, the undecided state, so a ROM set later decides again.
  m->settings.tpak_enabled[i] = 0;
  std::memset(m->tpak_info[i], 0, sizeof m->tpak_info[i]);
  m->tpak_info_valid[i] = 0;
}

// The setting has three states: above 0 is on, below 0 is off, and 0 follows whether a ROM is
// chosen.
int launcher_model_tpak_enabled(const LauncherModel *m, int i) {
  if (!tpak_index_ok(m, i)) return 0;
  const int e = m->settings.tpak_enabled[i];
  return e > 0 || (e == 0 && m->settings.tpak_rom_paths[i][0]);
}

void launcher_model_toggle_tpak(LauncherModel *m, int i) {
  if (!tpak_index_ok(m, i)) return;
  int &e = m->settings.tpak_enabled[i];
  // Toggling turns the undecided state into a fixed one, opposite to what it counted as: 0 with a
  // ROM was on and becomes -1, 0 without one was off and becomes 1.
  e = e > 0 ? -1 : e < 0 ? 1 : (m->settings.tpak_rom_paths[i][0] ? -1 : 1);
}

// --- battery save ---

void launcher_model_import_sram(LauncherModel *m, const char *path) {
  if (!m || !m->sram_path || !m->sram_path[0] || !path || !path[0]) return;
  const std::string bak = std::string(m->sram_path) + ".bak";
  if (access(m->sram_path, F_OK) == 0) lm_copy_file(m->sram_path, bak.c_str());
  lm_copy_file(path, m->sram_path);
}

void launcher_model_clear_sram(LauncherModel *m) {
  if (!m || !m->sram_path || !m->sram_path[0] || access(m->sram_path, F_OK) != 0) return;
  const std::string bak = std::string(m->sram_path) + ".bak";
  // The save is removed only once its copy exists; if the copy fails the save stays.
  if (lm_copy_file(m->sram_path, bak.c_str())) std::remove(m->sram_path);
}

// --- MSU-1 ---

void launcher_model_toggle_msu1(LauncherModel *m) {
  if (m && m->offers_msu1) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel *m, const char *path) {
  if (m) lm_copy(m->settings.msu1_dir, sizeof m->settings.msu1_dir, path);
}

// Gives the file name after the last slash of either kind, as a pointer into the same text, so the
// caller can get the folder's length by subtraction: "/roms/game.sfc" gives "game.sfc" at offset
// 6.
static const char *name_start(const char *p) {
  const char *a = std::strrchr(p, '/'), *b = std::strrchr(p, '\\');
  const char *cut = a > b ? a : b;
  return cut ? cut + 1 : p;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_offer || !m->rom_set) return;
  unsigned char *rom = nullptr, *patch = nullptr, *out = nullptr;
  long rom_n = 0, patch_n = 0;
  size_t out_n = 0;
  // The steps run in order and stop at the first that fails, which leaves the offer open and the
  // chosen ROM unchanged.
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_n, kRomFileMaxBytes) ||
      !lm_read_whole_file(m->msu1_patch_path, &patch, &patch_n, kRomPatchFileMaxBytes) ||
      ips_apply(rom, size_t(rom_n), patch, size_t(patch_n), &out, &out_n) != 1) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", psx_shown_text(m->msu1_patch_path).c_str());
    std::free(rom);
    std::free(patch);
    return;
  }
  std::free(rom);
  std::free(patch);
  const char *name = name_start(m->rom_path);
  // The dot is sought in the name alone, so one in a folder name is not taken for the extension.
  const char *dot = std::strrchr(name, '.');
  const int folder_len = int(name - m->rom_path);
  const int stem_len = dot ? int(dot - name) : int(std::strlen(name));
  char dest[1100];
  // Puts the new file beside the source with ".msu1" before the extension: "/roms/game.sfc" has
  // folder length 6 and stem length 4 and gives "/roms/game.msu1.sfc". Without an extension
  // ".msu1" ends the name.
  std::snprintf(dest, sizeof dest, "%.*s%.*s.msu1%s", folder_len, m->rom_path, stem_len, name, dot ? dot : "");
  std::string why;
  const bool wrote = psx_write_file_atomic(dest, out, out_n, &why);
  std::free(out);
  if (!wrote) {
    std::fprintf(stderr, "launcher: %s\n", why.c_str());
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", dest);
  m->msu1_done = 1;
  // The patched file becomes the chosen ROM only after it was written whole.
  launcher_model_set_rom(m, dest);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_offer) return;
  m->msu1_offer = 0;
  m->msu1_done = 1;
}

// --- solar sensor, scaling, HD pack, Zapper ---

static void set_trimmed(char *dst, int cap, const char *text) {
  // Copies text without the spaces and tabs around it; null empties the field. cap counts the
  // closing zero, so a cap of 8 keeps at most 7 bytes, and " 90210 " is kept as "90210".
  if (!text) {
    dst[0] = '\0';
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  int n = int(std::strlen(text));
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, text, size_t(n));
  dst[n] = '\0';
}

void launcher_model_set_solar_zip(LauncherModel *m, const char *text) {
  if (m && m->offers_solar) set_trimmed(m->settings.solar_zip, 16, text);
}
void launcher_model_set_solar_country(LauncherModel *m, const char *text) {
  if (m && m->offers_solar) set_trimmed(m->settings.solar_country, 8, text);
}
void launcher_model_set_solar_source(LauncherModel *m, int value) {
  if (m && m->offers_solar) m->settings.solar_source = value ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel *m, int value) {
  if (m && m->offers_solar) m->settings.solar_manual_step = clampi(value, 0, 8);
}
// Values outside 300 to 1200 go to the nearer end: 250 becomes 300.
void launcher_model_set_solar_full_sun(LauncherModel *m, int value) {
  if (m && m->offers_solar) m->settings.solar_full_sun = clampi(value, 300, 1200);
}
void launcher_model_toggle_integer_scale(LauncherModel *m) {
  if (m && m->offers_integer_scale) m->settings.integer_scale = !m->settings.integer_scale;
}
void launcher_model_toggle_hdpack(LauncherModel *m) {
  if (m && m->offers_hd_pack) m->settings.hd_pack = !m->settings.hd_pack;
}
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *path) {
  if (m) lm_copy(m->settings.hd_pack_dir, sizeof m->settings.hd_pack_dir, path);
}
void launcher_model_toggle_zapper_mouse(LauncherModel *m) {
  if (!m || !m->offers_zapper) return;
  m->zapper_mouse = !m->zapper_mouse;
  // The hook gets both flags whichever one changed, and is skipped while none is set.
  if (launcher_binds_zapper_hook) launcher_binds_zapper_hook(m->zapper_mouse, m->zapper_crosshair);
}
void launcher_model_toggle_zapper_crosshair(LauncherModel *m) {
  if (!m || !m->offers_zapper) return;
  m->zapper_crosshair = !m->zapper_crosshair;
  if (launcher_binds_zapper_hook) launcher_binds_zapper_hook(m->zapper_mouse, m->zapper_crosshair);
}

// --- game passwords ---

static constexpr int kPasswordRecord = 22;

// A one-byte check over the twelve digit values, kept modulo 256. Starting at 0x5A (90), a first
// digit of 1 gives 90 * 31 = 2790, which is 230 modulo 256, and 230 ^ 1 = 231. The multiplication
// makes the order of the digits count: 1, 2 leads to 251 and 2, 1 to 157. Writing and reading must
// use the same formula, or stored passwords are no longer accepted.
static unsigned char password_check(const unsigned char digits[12]) {
  unsigned char h = 0x5A;
  for (int i = 0; i < 12; ++i) h = (unsigned char)((h * 31u) ^ digits[i]);
  return h;
}

// Loads the stored password for display. The text is emptied first, so a missing, short or invalid
// file shows as no password. A save file takes precedence; the text file is used only when no save
// file is named.
void launcher_model_password_reload(LauncherModel *m) {
  if (!m) return;
  m->password_text[0] = '\0';
  if (!m->password_save_file || !m->password_save_file[0]) {
    if (!m->password_text_file || !m->password_text_file[0]) return;
    FILE *f = std::fopen(m->password_text_file, "rb");
    if (!f) return;
    char line[128] = "";
    // Only the first line counts, without its line ending.
    if (std::fgets(line, sizeof line, f)) {
      size_t n = std::strlen(line);
      while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
      lm_copy(m->password_text, sizeof m->password_text, line);
    }
    std::fclose(f);
    return;
  }
  FILE *f = std::fopen(m->password_save_file, "rb");
  if (!f) return;
  unsigned char rec[kPasswordRecord];
  const long off = m->password_record_offset > 0 ? m->password_record_offset : 0;
  const bool read = std::fseek(f, off, SEEK_SET) == 0 && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
  std::fclose(f);
  // The 22-byte record holds an 8-byte tag including its zero, the value 1 at byte 8, the digits
  // at bytes 9 to 20 and the check at byte 21. The writer in launcher_model_password_commit must
  // keep the same layout.
  if (!read || std::memcmp(rec, "TOVPASS\0", 8) != 0 || rec[8] != 1) return;
  // Digits are stored as the numbers 1 to 8, not as characters.
  for (int i = 0; i < 12; ++i)
    if (rec[9 + i] < 1 || rec[9 + i] > 8) return;
  if (password_check(rec + 9) != rec[21]) return;
  const unsigned char *d = rec + 9;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

// Stores a password and returns 1 when it was written, else 0. Text for the save record is parsed
// in full before the file is opened, so a malformed password changes nothing on disk.
int launcher_model_password_commit(LauncherModel *m, const char *text) {
  if (!m) return 0;
  if (!m->password_save_file || !m->password_save_file[0]) {
    if (!m->password_text_file || !m->password_text_file[0]) return 0;
    // In a text file the password is free text, without the digit rules of the save record.
    if (!psx_write_file_atomic(std::string(m->password_text_file), std::string(text ? text : "") + "\n")) return 0;
    launcher_model_password_reload(m);
    return 1;
  }
  unsigned char digits[12];
  int n = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p >= '1' && *p <= '8') {
      // A thirteenth digit is refused before it could be written past the array.
      if (n == 12) return 0;
      digits[n++] = (unsigned char)(*p - '0');
    } else if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '-') {
      // Spaces, tabs, line ends and dashes are skipped, so the dashed form that reload shows can
      // be entered again. Anything else refuses the whole text, 0 and 9 included.
      return 0;
    }
  }
  if (n != 12) return 0;
  const long off = m->password_record_offset > 0 ? m->password_record_offset : 0;
  long size = m->password_save_size > 0 ? m->password_save_size : 2048;
  // The save must reach past the record: with the default size of 2048 and an offset of 2040 it
  // becomes 2040 + 22 = 2062.
  if (size < off + kPasswordRecord) size = off + kPasswordRecord;
  // "r+b" keeps the rest of an existing save. "w+b" starts with an empty file, so it comes second,
  // for a save that is not there yet.
  FILE *f = std::fopen(m->password_save_file, "r+b");
  if (!f) f = std::fopen(m->password_save_file, "w+b");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long cur = std::ftell(f);
  // Zeros are added at the end up to the wanted size; a longer file is not cut.
  while (cur < size) {
    std::fputc(0, f);
    ++cur;
  }
  unsigned char rec[kPasswordRecord] = {'T', 'O', 'V', 'P', 'A', 'S', 'S', 0, 1};
  std::memcpy(rec + 9, digits, 12);
  rec[21] = password_check(digits);
  const bool ok = std::fseek(f, off, SEEK_SET) == 0 && std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
  // Closing writes out what is still buffered, so a failure here is a failed write too. It also
  // has to come before the reload, which opens the file anew.
  const bool closed = std::fclose(f) == 0;
  launcher_model_password_reload(m);
  return ok && closed;
}

// --- ROM patches ---

void launcher_model_set_rom_patch(LauncherModel *m, const char *path) {
  if (!m || !m->offers_rom_patch) return;
  lm_copy(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  // Choosing a patch switches patching on, and an empty path switches it off.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  // What was prepared belongs to the former patch, so it is forgotten here.
  m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel *m) {
  if (!m) return;
  OrlixLauncherCSettings &s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
  m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel *m) {
  if (!m || !m->offers_rom_patch) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    // Either way the switch goes, the prepared image is forgotten and must be prepared again.
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
  } else {
    m->settings.rom_patch_enabled = 0;
    lm_copy(m->rom_patch_message, sizeof m->rom_patch_message, "Select a patch file first.");
  }
}

// Returns 0 so that a failing step can show its reason and return in one statement.
static int patch_fail(LauncherModel *m, const char *msg) {
  lm_copy(m->rom_patch_message, sizeof m->rom_patch_message, msg);
  return 0;
}

// Makes the image to start from and returns 1 when the start can go on, 0 with a message when it
// can't. With patching off that is also 1: the source is the plain ROM and no patched path is set.
int launcher_model_prepare_rom_patch(LauncherModel *m) {
  if (!m) return 0;
  OrlixLauncherCSettings &s = m->settings;
  if (!m->offers_rom_patch || !s.rom_patch_enabled) {
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
    lm_copy(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
    s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
    return 1;
  }
  // The ROM's SHA-1 is needed as well as its verdict, since it becomes part of the cache file's
  // name.
  if (!launcher_model_rom_verified(m) || !m->rom_sha1_hex[0])
    return patch_fail(m, "The source ROM must verify before applying a patch.");
  if (!s.rom_patch_path[0] || !m->patch_cache_dir || !m->patch_cache_dir[0])
    return patch_fail(m, "Patch file or cache directory is unavailable.");
  unsigned char *rom = nullptr, *patch = nullptr, *out = nullptr;
  long rom_n = 0, patch_n = 0;
  size_t out_n = 0;
  if (!lm_read_whole_file(m->rom_path, &rom, &rom_n, kRomFileMaxBytes) ||
      !lm_read_whole_file(s.rom_patch_path, &patch, &patch_n, kRomPatchFileMaxBytes)) {
    std::free(rom);
    std::free(patch);
    return patch_fail(m, "Could not read the source ROM or patch file.");
  }
  const int applied = rom_patch_apply(rom, size_t(rom_n), patch, size_t(patch_n), &out, &out_n);
  std::free(rom);
  if (applied != 1) {
    std::free(patch);
    // A negative result means the output would pass the size limit, and gets its own message; the
    // other failures share one.
    if (applied < 0) {
      char msg[96];
      // Shifting by 20 turns bytes into MiB: 67108864 would be shown as 64.
      std::snprintf(msg, sizeof msg, "Patch rejected: the patched image would be larger than %zu MiB.",
                    kRomPatchMaxImageBytes >> 20);
      return patch_fail(m, msg);
    }
    return patch_fail(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  uint8_t d[20];
  char patch_sha1[41], out_sha1[41];
  // The patch is kept until here, after the ROM was freed, because its hash is also part of the
  // cache name.
  orlixui_sha1_compute(patch, size_t(patch_n), d);
  orlixui_sha1_hex(d, patch_sha1);
  std::free(patch);
  orlixui_sha1_compute(out, out_n, d);
  orlixui_sha1_hex(d, out_sha1);
  // Checked only when the host names an expected result, and without regard to the case of the hex
  // digits. It comes before the write, so an image of another patch release never enters the
  // cache.
  if (m->patched_sha1_expected && m->patched_sha1_expected[0] && strcasecmp(m->patched_sha1_expected, out_sha1) != 0) {
    std::free(out);
    return patch_fail(m, "This executable was built for a different patch release.");
  }
  std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", orlixui_crc32_compute(out, out_n));
  const char *name = name_start(m->rom_path);
  const char *dot = std::strrchr(name, '.');
  // An extension longer than 12 characters with its dot, or none at all, is replaced by ".rom".
  const char *ext = (dot && std::strlen(dot) <= 12) ? dot : ".rom";
  const char *dir = m->patch_cache_dir;
  const size_t dl = std::strlen(dir);
  const bool sep = dl && (dir[dl - 1] == '/' || dir[dl - 1] == '\\');
  // Named after the hashes of both inputs: the same ROM and patch give the same file again, and a
  // change to either gives another name.
  std::string cache = std::string(dir) + (sep ? "" : "/") + m->rom_sha1_hex + "-" + patch_sha1 + ext;
  // A path of 512 or more would not fit a 512-byte buffer with its closing zero, and a shortened
  // one would name another file, so it is refused.
  if (cache.size() >= 512) {
    std::free(out);
    return patch_fail(m, "The patched-ROM cache path is too long.");
  }
  const bool wrote = psx_write_file_atomic(cache, std::string(reinterpret_cast<const char *>(out), out_n));
  std::free(out);
  if (!wrote) return patch_fail(m, "Could not write the patched-ROM cache.");
  // The patched path and its SHA-1 are set only after the cache file was written.
  lm_copy(m->patched_rom_path, sizeof m->patched_rom_path, cache.c_str());
  lm_copy(m->patched_rom_sha1, sizeof m->patched_rom_sha1, out_sha1);
  lm_copy(s.rom_patch_sha1, sizeof s.rom_patch_sha1, out_sha1);
  lm_copy(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
  lm_copy(m->rom_patch_message, sizeof m->rom_patch_message, "Patch prepared and checksum-verified.");
  return 1;
}
