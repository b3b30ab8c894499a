export default { name: 'wait', subcommands: [{ name: 'instance-running' }] };
