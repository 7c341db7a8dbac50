/* The first process of the test VM that scripts/alsa-vm.sh boots.
 *
 * Built static and packed alone into the VM's initramfs, with the kernel
 * modules listed in /modules (in load order) and a /vm.conf of KEY=VALUE lines:
 *   ctl=DIR    the harness's control folder, shared read-write over 9p as tag
 *              "ctl" and mounted at the same path
 *   share=DIR  an optional second read-write folder (tag "share"), same path
 * It loads the modules, mounts the host's root (9p tag "hostroot", read-only)
 * under a tmpfs overlay so the guest can write anywhere without touching the
 * host, runs DIR/run.sh with bash inside that root, and powers off when it
 * ends. Whatever fails, it says so on the console and powers off: the harness
 * then finds no exit code and reports the console.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("alsa-vm-init: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

static void power_off(void) {
  sync();
  /* With qemu's -no-reboot a restart request ends the VM; it needs no ACPI. */
  reboot(RB_AUTOBOOT);
  for (;;) pause();
}

static void die(const char *what) {
  say("%s: %s", what, strerror(errno));
  power_off();
}

static void mkdirs(const char *path) {
  char buf[4096];
  if (strlen(path) >= sizeof buf) return;
  strcpy(buf, path);
  for (char *p = buf + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    mkdir(buf, 0755);
    *p = '/';
  }
  mkdir(buf, 0755);
}

static void do_mount(const char *src, const char *dst, const char *type, unsigned long flags,
                     const char *data) {
  mkdirs(dst);
  if (mount(src, dst, type, flags, data) != 0) {
    char what[4200];
    snprintf(what, sizeof what, "mount %s on %s (%s)", src, dst, type);
    die(what);
  }
}

static void load_modules(void) {
  FILE *list = fopen("/modules", "r");
  if (!list) die("/modules");
  char line[512];
  while (fgets(line, sizeof line, list)) {
    line[strcspn(line, "\n")] = '\0';
    if (!line[0]) continue;
    int fd = open(line, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(line);
    /* Built-in or already there counts as loaded. */
    if (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST) die(line);
    close(fd);
  }
  fclose(list);
}

static char ctl[2048], share[2048];

static void read_conf(void) {
  FILE *conf = fopen("/vm.conf", "r");
  if (!conf) die("/vm.conf");
  char line[2100];
  while (fgets(line, sizeof line, conf)) {
    line[strcspn(line, "\n")] = '\0';
    if (strncmp(line, "ctl=", 4) == 0) snprintf(ctl, sizeof ctl, "%s", line + 4);
    if (strncmp(line, "share=", 6) == 0) snprintf(share, sizeof share, "%s", line + 6);
  }
  fclose(conf);
  if (ctl[0] != '/') {
    errno = EINVAL;
    die("vm.conf has no ctl=/PATH");
  }
}

int main(void) {
  mkdirs("/dev");
  if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0 && errno != EBUSY) die("mount /dev");
  int console = open("/dev/console", O_RDWR);
  if (console >= 0) {
    dup2(console, 0);
    dup2(console, 1);
    dup2(console, 2);
    if (console > 2) close(console);
  }
  read_conf();
  load_modules();

  const char *root = "/newroot";
  do_mount("hostroot", "/host", "9p", MS_RDONLY,
           "trans=virtio,version=9p2000.L,msize=512000,cache=loose");
  do_mount("tmpfs", "/rw", "tmpfs", 0, "mode=0755");
  mkdirs("/rw/upper");
  mkdirs("/rw/work");
  do_mount("overlay", root, "overlay", 0, "lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work");

  char path[4200];
  static const struct {
    const char *src, *dst, *type, *data;
  } fs[] = {
      {"proc", "/proc", "proc", NULL},
      {"sysfs", "/sys", "sysfs", NULL},
      {"devtmpfs", "/dev", "devtmpfs", NULL},
      {"devpts", "/dev/pts", "devpts", "gid=5,mode=620,ptmxmode=666"},
      {"tmpfs", "/dev/shm", "tmpfs", "mode=1777"},
      {"tmpfs", "/run", "tmpfs", "mode=0755"},
      {"tmpfs", "/tmp", "tmpfs", "mode=1777"},
  };
  for (size_t i = 0; i < sizeof fs / sizeof fs[0]; ++i) {
    snprintf(path, sizeof path, "%s%s", root, fs[i].dst);
    do_mount(fs[i].src, path, fs[i].type, 0, fs[i].data);
  }
  /* Shared folders keep no cache: the host reads what the guest wrote. */
  const char *rw9p = "trans=virtio,version=9p2000.L,msize=512000,cache=none";
  snprintf(path, sizeof path, "%s%s", root, ctl);
  do_mount("ctl", path, "9p", 0, rw9p);
  if (share[0] == '/') {
    snprintf(path, sizeof path, "%s%s", root, share);
    do_mount("share", path, "9p", 0, rw9p);
  }

  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    if (chroot(root) != 0 || chdir("/") != 0) die("chroot");
    snprintf(path, sizeof path, "%s/run.sh", ctl);
    execl("/bin/bash", "bash", path, (char *)NULL);
    die("exec /bin/bash");
  }
  /* Orphans of the guest command come to us; reap them until the command ends. */
  for (;;) {
    int status;
    pid_t pid = wait(&status);
    if (pid == child || (pid < 0 && errno == ECHILD)) break;
  }
  power_off();
  return 0;
}
