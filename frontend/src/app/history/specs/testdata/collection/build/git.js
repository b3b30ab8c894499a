// Shaped like the collection's compiled modules: generators with scripts and functions, templates,
// static suggestions, and fields the front end does not read.
const branches = { script: ['git', 'branch', '--no-color'], postProcess: (out) => out.split('\n').map((name) => ({ name })) };
const remotes = { script: ['git', 'remote', '-v'], postProcess: (out) => out.split('\n').map((name) => ({ name })) };
export default {
  name: 'git',
  description: 'The stupid content tracker',
  generateSpec: async () => ({ name: 'git' }),
  options: [{ name: ['-C'], description: 'Run as if started in <path>', args: { name: 'path', template: 'folders' } }],
  subcommands: [
    {
      name: 'checkout',
      description: 'Switch branches or restore working tree files',
      args: [
        { name: 'branch', generators: [branches, { template: ['filepaths', 'folders'] }], suggestions: [{ name: '-' }] },
        { name: 'pathspec', isVariadic: true, template: 'filepaths' },
      ],
    },
    { name: 'switch', description: 'Switch branches', args: { name: 'branch name', generators: branches } },
    { name: 'merge', args: { name: 'branch', generators: branches } },
    { name: 'rebase', args: [{ name: 'base', generators: branches }, { name: 'new base', generators: branches }] },
    { name: 'push', args: [{ name: 'remote', generators: remotes }, { name: 'branch', generators: branches }] },
    { name: 'pull', args: [{ name: 'remote', generators: remotes }, { name: 'branch', generators: branches }] },
    { name: 'fetch', args: [{ name: 'remote', generators: remotes }, { name: 'branch', generators: branches }] },
    { name: ['stash'], icon: 'fig://icon?type=git', hidden: false, subcommands: [{ name: 'pop', priority: 80 }] },
    { name: 'commit', options: [{ name: ['-m', '--message'], isRepeatable: 3, args: { name: 'message' } }] },
  ],
};
