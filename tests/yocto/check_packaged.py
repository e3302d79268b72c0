#!/usr/bin/env python3
"""Runs the duskctl recipe's own configure and install, as BitBake writes them out, on a host
build of SOURCE, then poky's own package split over the result: fails when a file is installed
but not shipped in a package (the QA error of a real build), and prints each package's files.
Run inside a BitBake build folder (after oe-init-build-env), as the user that owns it.
With HOSTBUILD, the host build is made there and kept: another run whose configure is the same
(another init's, say) builds nothing again; one whose configure differs starts it afresh.
Usage: check_packaged.py POKY SOURCE WORKDIR [HOSTBUILD]"""
import io
import os
import subprocess
import sys

poky, source, workdir = (os.path.abspath(a) for a in sys.argv[1:4])
hostbuild = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
sys.path[0:0] = [os.path.join(poky, 'bitbake', 'lib'), os.path.join(poky, 'meta', 'lib')]
import bb.data  # noqa: E402
import bb.tinfoil  # noqa: E402


def emit(d, name):
    """Shell function name as BitBake writes it out."""
    out = io.StringIO()
    bb.data.emit_func(name, out, d)
    return out.getvalue()


def run_function(d, name, cwd):
    """Runs shell function name as a BitBake task would, with the host's tools on PATH."""
    script = os.path.join(workdir, 'run.' + name)
    with open(script, 'w') as f:
        f.write(emit(d, name))
        f.write('set -e\n%s\n' % name)
    bb.utils.mkdirhier(cwd)
    subprocess.run(['sh', '-e', script], cwd=cwd, check=True, stdout=sys.stderr)


with bb.tinfoil.Tinfoil() as tinfoil:
    tinfoil.prepare()
    d = tinfoil.parse_recipe('duskctl')
    import oe.package
    import oe.qa
    subprocess.run(['rm', '-rf', workdir], check=True)
    bb.utils.mkdirhier(workdir)
    # The recipe's folders under workdir, with the checkout as its fetched source and the
    # host's compiler in place of the cross toolchain.
    d.setVar('WORKDIR', workdir)
    d.setVar('S', source)
    d.setVar('PATH', '/usr/local/bin:/usr/bin:/bin')
    for name, host in (('CC', 'gcc'), ('CXX', 'g++'), ('CPP', 'gcc -E'), ('CFLAGS', ''),
                       ('CXXFLAGS', ''), ('CPPFLAGS', ''), ('LDFLAGS', '')):
        d.setVar(name, host)
    d.setVar('OECMAKE_GENERATOR', 'Unix Makefiles')
    d.setVar('OECMAKE_GENERATOR_ARGS', "-G 'Unix Makefiles'")
    d.setVar('EXTRA_OECMAKE_BUILD', '')
    d.setVar('PARALLEL_MAKE', '-j2')
    d.setVar('PKGD', d.getVar('D'))
    d.setVar('PKGDEST', os.path.join(workdir, 'packages-split'))
    d.setVar('DEPLOY_DIR', os.path.join(workdir, 'deploy'))
    d.setVar('QA_LOGFILE', os.path.join(workdir, 'qa.log'))
    open(os.path.join(workdir, 'toolchain.cmake'), 'w').close()

    if hostbuild:
        # Kept for a configure that is the same but for the work folder's path.
        d.setVar('B', hostbuild)
        configure = emit(d, 'do_configure').replace(workdir, '@WORKDIR@')
        stamp = os.path.join(hostbuild, 'do_configure.sh')
        if not os.path.isfile(stamp) or open(stamp).read() != configure:
            subprocess.run(['rm', '-rf', hostbuild], check=True)
    build = d.getVar('B')
    run_function(d, 'do_configure', build)
    if hostbuild:
        with open(stamp, 'w') as f:
            f.write(configure)
    subprocess.run(['nice', '-n', '10', 'cmake', '--build', build, '-j2'], check=True,
                   stdout=subprocess.DEVNULL)
    run_function(d, 'do_install', build)
    if d.getVar('PTEST_ENABLED') == '1':
        run_function(d, 'do_install_ptest_base', build)

    oe.package.populate_packages(d)
    split = d.getVar('PKGDEST')
    for package in d.getVar('PACKAGES').split():
        root = os.path.join(split, package)
        for top, dirs, files in os.walk(root):
            # Files, links, and the empty folders a package makes.
            shown = files + [n for n in dirs if os.path.islink(os.path.join(top, n))
                             or not os.listdir(os.path.join(top, n))]
            for name in sorted(shown):
                print('%s: %s' % (package, os.path.join(top, name)[len(root):]))
    if bb.utils.to_boolean(d.getVar('QA_ERRORS_FOUND'), False):
        print('installed files left out of every package', file=sys.stderr)
        sys.exit(1)
