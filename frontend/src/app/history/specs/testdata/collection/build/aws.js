export default { name: 'aws', subcommands: [{ name: 'ec2', description: 'Elastic compute', loadSpec: 'aws/ec2' }] };
