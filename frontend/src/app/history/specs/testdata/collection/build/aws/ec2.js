export default { name: 'ec2', subcommands: [{ name: 'run-instances' }] };
