export default { name: 'tool', subcommands: [{ name: 'new' }] };
