export default { name: 'tool', subcommands: [{ name: 'old' }] };
