/* The file operations of converting mails, and nothing else: the limit a
 * converter on this machine's disk can reach. For each .eml in the drop
 * directory it reads the mail, writes one job file per pack of recipients
 * (x-receiver: lines, SPLIT to a pack) in TMPDIR, fsyncs it, renames it into
 * MONITOR (with --dirsync also fsyncs MONITOR after the rename), then unlinks
 * the mail. Prints "ready" once set up, starts on a line from stdin (so that
 * a counter can be attached first) and runs until it is killed.
 *
 * Usage: fileops_limit DROP MONITOR TMPDIR [--split N] [--dirsync] */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kJobBytes = 1536 };

static const char* gDrop;
static int gDropFd, gMonitorFd, gTmpFd, gSplit = 5, gDirSync;
static unsigned long gSerial;

static void Die(const char* what, const char* name) {
  fprintf(stderr, "fileops_limit: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static int EndsWithEml(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && name[0] != '.' && strcmp(name + n - 4, ".eml") == 0;
}

/* The whole mail, as a converter must read it before it can decode it. */
static char* ReadMail(const char* name, size_t* size) {
  const int fd = openat(gDropFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("open", name);
  struct stat st;
  if (fstat(fd, &st) != 0) Die("stat", name);
  char* data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    const ssize_t n = read(fd, data + got, (size_t)st.st_size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("read", name);
    got += (size_t)n;
  }
  close(fd);
  data[got] = 0;
  *size = got;
  return data;
}

/* Envelope lines lead the file, one per recipient. */
static int CountReceivers(const char* mail) {
  int n = 0;
  for (const char* p = mail; strncmp(p, "x-receiver:", 11) == 0; ++n) {
    p = strchr(p, '\n');
    if (!p) break;
    ++p;
  }
  return n > 0 ? n : 1;
}

static void WriteJob(const char* mailName, int pack) {
  char name[64], text[kJobBytes];
  snprintf(name, sizeof name, "OUT-%08lu-%d.txt", gSerial, pack);
  const int head = snprintf(text, sizeof text, "FN:MAIL\r\nTR:%s\r\n", mailName);
  memset(text + head, 'x', sizeof text - (size_t)head);
  const int fd = openat(gTmpFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) Die("create", name);
  if (write(fd, text, sizeof text) != (ssize_t)sizeof text) Die("write", name);
  if (fsync(fd) != 0) Die("fsync", name);
  close(fd);
  if (renameat(gTmpFd, name, gMonitorFd, name) != 0) Die("rename", name);
  if (gDirSync && fsync(gMonitorFd) != 0) Die("fsync", "monitor directory");
}

static void Convert(const char* name) {
  size_t size;
  char* mail = ReadMail(name, &size);
  const int packs = (CountReceivers(mail) + gSplit - 1) / gSplit;
  free(mail);
  ++gSerial;
  for (int k = 0; k < packs; ++k) WriteJob(name, k);
  if (unlinkat(gDropFd, name, 0) != 0) Die("unlink", name);
}

/* One listing, then every mail in it; an empty listing waits a millisecond. */
static void Pass(void) {
  DIR* d = opendir(gDrop);
  if (!d) Die("opendir", gDrop);
  int found = 0;
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    if (!EndsWithEml(e->d_name)) continue;
    Convert(e->d_name);
    found = 1;
  }
  closedir(d);
  if (!found) usleep(1000);
}

static int OpenDir(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Die("open", path);
  return fd;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fileops_limit DROP MONITOR TMPDIR [--split N] [--dirsync]\n");
    return 2;
  }
  gDrop = argv[1];
  gDropFd = OpenDir(argv[1]);
  gMonitorFd = OpenDir(argv[2]);
  gTmpFd = OpenDir(argv[3]);
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--dirsync") == 0) gDirSync = 1;
    else if (strcmp(argv[i], "--split") == 0 && i + 1 < argc) gSplit = atoi(argv[++i]);
  }
  if (gSplit < 1) gSplit = 1;
  printf("ready\n");
  fflush(stdout);
  char go[16];
  if (!fgets(go, sizeof go, stdin)) return 0;
  for (;;) Pass();
}
